#pragma once

#include <QPointer>

class QApplication;
class SingleInstance;

// The program: hands over to a running instance of the same settings folder or starts the
// main dialog, and runs until the dialog's closing routine has finished.
class CQXSFTPClientApp {
public:
    explicit CQXSFTPClientApp(QApplication& app);
    ~CQXSFTPClientApp();

    // The process's exit code.
    int Run();

private:
    QApplication& m_app;
};
