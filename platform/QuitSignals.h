#pragma once

#include <QObject>

class QSocketNotifier;

// SIGINT, SIGTERM and SIGHUP as a Qt signal on the GUI thread, so ending the program from a
// terminal or at system shut-down runs its closing routine instead of cutting it off. One
// per process; the handler only writes a byte to a socket pair (async-signal-safe).
class QuitSignals : public QObject {
    Q_OBJECT
public:
    explicit QuitSignals(QObject* parent = nullptr);
    ~QuitSignals() override;

    bool IsInstalled() const { return m_pNotifier != nullptr; }

signals:
    void quitRequested(int signalNumber);

private:
    QSocketNotifier* m_pNotifier = nullptr;
};
