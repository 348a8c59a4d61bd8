#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>

class CQXVersionCheck;
class QLabel;
class QProgressBar;
class QWidget;

// What the user sees of the version check, over the main dialog's own controls: the
// "Check App Last Version " link (whose action the dialog routes to Start) stays
// disabled while a check or download runs, the answers and questions come as message
// boxes of the dialog (one at a time), and the progress bar shows a download.
//
// A saved download is never run. When it matched the server's checksum the user may
// open it with the desktop's handler for its type (which asks for rights itself);
// otherwise its folder is opened.
class CQXUpdateUi : public QObject {
    Q_OBJECT
public:
    static constexpr const char16_t* kFmtSavedOpen =
        u"The new version was saved to\n%s\n\nIt matches the checksum the update server gave. "
        u"Do you want to open it now?";
    static constexpr const char16_t* kMsgNoHandler = u"No registered programs found.";

    // Opens a file or folder with the desktop; true when a handler took it.
    using Opener = std::function<bool(const QUrl& url)>;

    // window: the boxes belong to it and it owns this object; link and bar: its controls.
    // The bar is hidden until a download starts.
    CQXUpdateUi(QWidget* window, QLabel* link, QProgressBar* bar);
    ~CQXUpdateUi() override;

    CQXVersionCheck& Check() { return *m_check; }
    // The link's action; nothing happens while a check or download runs or after Stop.
    void Start();
    // The closing routine: stops the HTTP client; nothing more is shown.
    void Stop();
    // QDesktopServices::openUrl unless replaced (tests).
    void SetOpener(Opener opener) { m_opener = std::move(opener); }

private:
    void ShowBusy(bool busy);
    void OnSaved(const QString& path, bool checked);
    void Open(const QUrl& url, const QString& failure);

    QPointer<QWidget> m_window;
    QPointer<QLabel> m_link;
    QPointer<QProgressBar> m_bar;
    CQXVersionCheck* m_check; // a child of this object
    Opener m_opener;
};
