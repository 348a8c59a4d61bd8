/*
 * Builds and runs the program's main window: a row for creating, opening and changing stored
 * sessions, and a row with the links, the update progress bar, a donate button and Exit. The
 * selector's entries are mirrored in two members, the flat id list and the group-to-ids map. Every
 * add, remove or select goes through helpers that keep both in step with the selector, because the
 * settings store computes the selector position from the group map. Session records are read from
 * and written to the settings singleton, and session frames are opened through the frame manager.
 * All ways of closing meet in Shutdown, which does its work once.
 */
#include "CQXSFTPClientDlg.h"

#include "CDlgSFTPSSNGen.h"
#include "DialogResult.h"

#include "common/CQXDirMng.h"
#include "common/CQXLogMng.h"
#include "common/CQXWinUtilFunc.h"
#include "controls/QXComplexInput.h"
#include "controls/QXQtString.h"
#include "controls/QXResMngr.h"
#include "platform/MessageBox.h"
#include "session/CFrameCliMng.h"
#include "session/CFramePlacement.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QApplication>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Stored group name of a session without a group; kShownNoGroup is the label the selector shows
// instead, so "None" and an empty group both appear as "Default".
const char16_t* const kNoGroup = u"None";
const char16_t* const kShownNoGroup = u"Default";
// net.ini: where the links lead. A plain file name is a page shipped with the program.
const char16_t* const kLinkSection = u"LINKS";

QLabel* makeLink(QWidget* parent, const QString& key, const QString& text)
{
    // The href holds only the key, for example "manual", never an address. With external opening
    // off, linkActivated hands that key to OpenLink, which looks up the real address. The text is
    // HTML-escaped so it shows literally.
    auto* link = new QLabel(QStringLiteral("<a href=\"%1\">%2</a>").arg(key, text.toHtmlEscaped()), parent);
    link->setTextFormat(Qt::RichText);
    link->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    link->setFocusPolicy(Qt::TabFocus);
    link->setOpenExternalLinks(false);
    link->setAccessibleName(text.trimmed());
    return link;
}

QPushButton* makeButton(QWidget* parent, const QString& text)
{
    auto* button = new QPushButton(text, parent);
    // Enter must never press a button of this dialog: Enter typed anywhere ends nothing.
    button->setAutoDefault(false);
    button->setDefault(false);
    // Room around the text, whatever the style's own padding.
    button->setMinimumSize(button->sizeHint() + QSize(18, 6));
    return button;
}

} // namespace

CQXSFTPClientDlg::CQXSFTPClientDlg(QWidget* parent) : QDialog(parent)
{
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
                   | Qt::WindowCloseButtonHint);
    setWindowIcon(QGuiApplication::windowIcon());
    CEnvMng::GetInstance();
    QXResMngr::GetInstance().LoadColorTable();
    setWindowTitle(QStringLiteral("%1 (%2)").arg(QString::fromLatin1(kCaption),
                                                 ToQString(CQXWinUtilFunc::GetProductVersion())));
    // Order matters: the stored rectangle is applied after the layout exists, because it is
    // clamped to the layout's minimumSizeHint, and the sessions are listed only once the selector
    // has been created.
    BuildControls();
    ApplyStoredRect();
    ListSessions();
}

CQXSFTPClientDlg::~CQXSFTPClientDlg()
{
    Shutdown(true);
}

void CQXSFTPClientDlg::BuildControls()
{
    m_pNew = makeButton(this, QStringLiteral("New Session"));
    auto* label = new QLabel(QStringLiteral("Used Session"), this);
    m_pSelector = new QXComplexInput(this);
    m_pSelector->setAccessibleName(QStringLiteral("Used Session"));
    m_pSelector->setMinimumWidth(260);
    label->setBuddy(m_pSelector);
    m_pOpen = makeButton(this, QStringLiteral("Open Session"));
    m_pChange = makeButton(this, QStringLiteral("Change Session"));

    m_pManualLink = makeLink(this, QStringLiteral("manual"), QStringLiteral("Go Manual"));
    m_pBlogLink = makeLink(this, QStringLiteral("blog"), QStringLiteral("Visit Developer Blog"));
    m_pVersionLink = makeLink(this, QStringLiteral("version"), QStringLiteral("Check App Last Version "));
    // Hidden until SetVersionCheck gives it an action; the progress bar stays hidden until a
    // download shows it.
    m_pVersionLink->setVisible(false);
    m_pProgress = new QProgressBar(this);
    m_pProgress->setRange(0, 100);
    m_pProgress->setFixedWidth(150);
    m_pProgress->setAccessibleName(QStringLiteral("Update download"));
    m_pProgress->setVisible(false);

    m_pDonate = new QToolButton(this);
    QIcon donate(QXResMngr::GetInstance().GetPixmap(u"Donate.bmp"));
    m_pDonate->setIcon(donate);
    const QImage& image = QXResMngr::GetInstance().GetImage(u"Donate.bmp");
    // The ratio is floored at 1 and the icon is sized in logical pixels: a 192x56 image at ratio 2
    // gives 96x28. A missing image falls back to 96x28.
    const qreal ratio = std::max<qreal>(image.devicePixelRatio(), 1.0);
    m_pDonate->setIconSize(image.isNull() ? QSize(96, 28) : (image.size() / ratio));
    m_pDonate->setAutoRaise(true);
    m_pDonate->setText(QString());
    m_pDonate->setAccessibleName(QStringLiteral("Donate Button"));
    m_pDonate->setToolTip(QStringLiteral("Donate"));
    m_pDonate->setCursor(Qt::PointingHandCursor);
    m_pExit = makeButton(this, QStringLiteral("Exit"));

    auto* top = new QHBoxLayout();
    top->setSpacing(8);
    top->addWidget(m_pNew);
    top->addSpacing(10);
    top->addWidget(label);
    top->addWidget(m_pSelector, 1);
    top->addWidget(m_pOpen);
    top->addWidget(m_pChange);

    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);

    auto* bottom = new QHBoxLayout();
    bottom->setSpacing(18);
    bottom->addWidget(m_pManualLink);
    bottom->addWidget(m_pBlogLink);
    bottom->addWidget(m_pVersionLink);
    bottom->addWidget(m_pProgress);
    bottom->addStretch(1);
    bottom->addWidget(m_pDonate);
    bottom->addSpacing(-8);
    bottom->addWidget(m_pExit);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 14);
    layout->setSpacing(12);
    layout->addLayout(top);
    layout->addWidget(line);
    layout->addLayout(bottom);
    // The window cannot be shrunk below what the layout needs.
    layout->setSizeConstraint(QLayout::SetMinimumSize);

    setTabOrder(m_pNew, m_pSelector);
    setTabOrder(m_pSelector, m_pOpen);
    setTabOrder(m_pOpen, m_pChange);
    setTabOrder(m_pChange, m_pManualLink);
    setTabOrder(m_pManualLink, m_pBlogLink);
    setTabOrder(m_pBlogLink, m_pVersionLink);
    setTabOrder(m_pVersionLink, m_pDonate);
    setTabOrder(m_pDonate, m_pExit);

    connect(m_pNew, &QPushButton::clicked, this, &CQXSFTPClientDlg::NewSession);
    connect(m_pOpen, &QPushButton::clicked, this, &CQXSFTPClientDlg::OpenSession);
    connect(m_pChange, &QPushButton::clicked, this, &CQXSFTPClientDlg::ChangeSession);
    connect(m_pExit, &QPushButton::clicked, this, &CQXSFTPClientDlg::reject);
    // The donate button goes through the same address lookup as the links, under the key "donate".
    connect(m_pDonate, &QToolButton::clicked, this, [this]() { OpenLink(QStringLiteral("donate")); });
    for (QLabel* link : {m_pManualLink, m_pBlogLink})
        connect(link, &QLabel::linkActivated, this, &CQXSFTPClientDlg::OpenLink);
    // The version link ignores its href key and calls whatever SetVersionCheck stored; with
    // nothing stored, a click does nothing.
    connect(m_pVersionLink, &QLabel::linkActivated, this, [this]() {
        if (m_fnVersionCheck)
            m_fnVersionCheck();
    });
    // The extra 80 pixels go to the selector, the only stretching item in the top row, beyond its
    // 260 minimum.
    resize(sizeHint().width() + 80, sizeHint().height());
}

void CQXSFTPClientDlg::ApplyStoredRect()
{
    CEnvMng::Rect stored;
    // Applied on a desktop of several monitors only; a single monitor leaves the
    // dialog where the desktop puts it.
    if (!CEnvMng::GetInstance().LoadMainRect(stored) || QGuiApplication::screens().size() < 2)
        return;
    const QRect rect = CFramePlacement::ToQRect(stored);
    // Rejects an empty or inverted stored rectangle, and one whose top-left corner lies on none of
    // the current screens, for example one saved on a monitor that is no longer attached.
    if (rect.width() <= 0 || rect.height() <= 0 || !QGuiApplication::screenAt(rect.topLeft()))
        return;
    move(rect.topLeft());
    // Never smaller than the layout allows: a stored 300x100 with a minimum hint of 420x120
    // becomes 420x120.
    resize(std::max(rect.width(), minimumSizeHint().width()), std::max(rect.height(), minimumSizeHint().height()));
}

void CQXSFTPClientDlg::BringForward()
{
    // A modal dialog that is up (a session or login dialog) takes priority, so a later start
    // raises the window that actually accepts input.
    QWidget* target = QApplication::activeModalWidget();
    if (!target)
        target = this;
    QWidget* window = target->window();
    if (window->isMinimized())
        window->showNormal();
    // When the modal window is another window, this dialog is restored as well, so the modal one
    // does not sit over a minimised main window.
    if (window != this && isMinimized())
        showNormal();
    window->raise();
    window->activateWindow();
}

void CQXSFTPClientDlg::SetVersionCheck(std::function<void()> check)
{
    m_fnVersionCheck = std::move(check);
    // Passing an empty function hides the link again.
    m_pVersionLink->setVisible(static_cast<bool>(m_fnVersionCheck));
}

void CQXSFTPClientDlg::AddShutdownStep(std::function<void()> step)
{
    m_arrShutdownSteps.push_back(std::move(step));
}

QXString CQXSFTPClientDlg::ShownGroup(const QXString& group)
{
    // Examples: "" and "None" show as "Default"; "Work" shows as "Work".
    return group.IsEmpty() || group == QXString(kNoGroup) ? QXString(kShownNoGroup) : group;
}

SessionInfo CQXSFTPClientDlg::LoadRecord(const QXString& id) const
{
    SessionInfo info = CEnvMng::GetInstance().LoadSession(id);
    if (info.m_strGroup.IsEmpty())
        info.m_strGroup = kNoGroup;
    return info;
}

void CQXSFTPClientDlg::ListSessions()
{
    CEnvMng& env = CEnvMng::GetInstance();
    CEnvMng::GroupList stored;
    m_arrSessions.clear();
    m_mapGroups.clear();
    // Each stored session goes into the selector as "id`name`group". The group map is keyed by the
    // stored form, so every session listed under "Default" is filed under "None".
    for (const CEnvMng::SessionListItem& item : env.ListSessions(stored)) {
        // A hand-written empty group is listed with the sessions of no group.
        const QXString shown = ShownGroup(item.shownGroup);
        m_mapGroups[shown == QXString(kShownNoGroup) ? QXString(kNoGroup) : shown].push_back(item.id);
        m_arrSessions.push_back(item.id);
        m_pSelector->Command(u"additem", QXString::Format(u"%s`%s`%s", item.id, item.name, shown));
    }
    // The last used session is selected only after all the items exist.
    m_pSelector->Command(u"select", env.GetLastUsedSession());
}

QXString CQXSFTPClientDlg::CurrentSessionId()
{
    // The id column of the current selection; it is empty when nothing is selected, which Open and
    // Change treat as nothing to do.
    return m_pSelector->Command(u"cursel", u"value");
}

void CQXSFTPClientDlg::AddToSelector(const QXString& id, const SessionInfo& info)
{
    // The group key is used as given. A record read through LoadRecord already has "None" in place
    // of an empty group.
    m_mapGroups[info.m_strGroup].push_back(id);
    // The flat list keeps a single entry per id, also when a changed session is added again.
    if (std::find(m_arrSessions.begin(), m_arrSessions.end(), id) == m_arrSessions.end())
        m_arrSessions.push_back(id);
    m_pSelector->Command(u"additem", QXString::Format(u"%s`%s`%s", id, info.m_strName, ShownGroup(info.m_strGroup)));
}

void CQXSFTPClientDlg::RemoveFromSelector(const QXString& id, const QXString& group)
{
    // The selector finds the item by id and shown group, so the caller must pass the group the
    // session was listed under, not its new one.
    m_pSelector->Command(u"delitem", QXString::Format(u"%s`%s", id, ShownGroup(group)));
    // Out of the group list too, so the later sessions' positions stay those of the selector.
    auto entry = m_mapGroups.find(group);
    if (entry != m_mapGroups.end()) {
        std::erase(entry->second, id);
        if (entry->second.empty())
            m_mapGroups.erase(entry);
    }
    std::erase(m_arrSessions, id);
}

void CQXSFTPClientDlg::SelectSession(const SessionInfo& info)
{
    // The settings store records the last used session and returns the selector position for it,
    // worked out from the group map; this is why the map must match the selector.
    const QXString position = CEnvMng::GetInstance().SetLastUsedSession(info, info.m_strSessionId, m_mapGroups);
    m_pSelector->Command(u"select", position);
}

bool CQXSFTPClientDlg::OpenFrame(const SessionInfo& info)
{
    int error = 0;
    // On failure, error holds the manager's code, shown as "[code] ...".
    if (CFrameCliMng::GetInstance().OpenFrame(info, CEnvMng::GetInstance().GetSessionFrameRect(), error))
        return true;
    MessageBox::Get().Inform(this, ToQString(QXString::Format(u"[%d] Can't Create Session Frame Window!!", error)),
                             MessageBox::Kind::Critical);
    return false;
}

void CQXSFTPClientDlg::NewSession()
{
    CEnvMng& env = CEnvMng::GetInstance();
    SessionInfo info;
    info.m_strSessionId = env.NewSessionId();
    CDlgSFTPSSNGen dialog(&info, false, this);
    // Any result other than OK returns before anything is stored.
    if (dialog.exec() != kDialogOk)
        return;
    // Stored first: a session that is not on disk is neither listed nor opened.
    if (info.m_strSessionId.IsEmpty() || !env.SaveSession(info, info.m_strSessionId)) {
        env.DeleteSession(info, info.m_strSessionId); // nothing of it stays in memory either
        MessageBox::Get().Inform(this, QStringLiteral("The session could not be saved!!"), MessageBox::Kind::Critical);
        return;
    }
    // After saving, the group is registered, then the session is listed, selected and opened. A
    // frame that fails to open leaves the session saved and listed.
    env.AddGroup(info);
    AddToSelector(info.m_strSessionId, info);
    SelectSession(info);
    OpenFrame(info);
}

void CQXSFTPClientDlg::OpenSession()
{
    const QXString id = CurrentSessionId();
    if (id.IsEmpty())
        return;
    // One frame per session: a session that is already open is only reported.
    if (CFrameCliMng::GetInstance().Find(id)) {
        MessageBox::Get().Inform(this, QStringLiteral("Session Aready Opend!!"));
        return;
    }
    const SessionInfo info = LoadRecord(id);
    // The group and the last used session are updated only after the frame has opened.
    if (!OpenFrame(info))
        return;
    CEnvMng::GetInstance().AddGroup(info);
    SelectSession(info);
}

void CQXSFTPClientDlg::ChangeSession()
{
    const QXString id = CurrentSessionId();
    if (id.IsEmpty())
        return;
    if (CFrameCliMng::GetInstance().Find(id)) {
        MessageBox::Get().Inform(this, QStringLiteral("The session is open and can not be changed !"));
        return;
    }
    CEnvMng& env = CEnvMng::GetInstance();
    // before is the stored record. It restores memory when saving fails, and it names the old
    // group under which the selector entry is found.
    const SessionInfo before = LoadRecord(id);
    SessionInfo info = before;
    // true: an existing session is edited. The dialog returns OK, Delete or anything else, and the
    // last changes nothing.
    CDlgSFTPSSNGen dialog(&info, true, this);
    const int result = dialog.exec();
    if (result == kDialogOk) {
        if (!env.SaveSession(info, id)) {
            env.SaveSession(before, id); // the store in memory goes back to what the disk holds
            MessageBox::Get().Inform(this, QStringLiteral("The session could not be saved!!"), MessageBox::Kind::Critical);
            return;
        }
        env.AddGroup(info);
        // Shown at once under its new name and group.
        RemoveFromSelector(id, before.m_strGroup);
        AddToSelector(id, info);
        SelectSession(info);
    } else if (result == kDialogDelete) {
        if (!env.DeleteSession(before, id)) {
            MessageBox::Get().Inform(this, QStringLiteral("The session could not be deleted!!"), MessageBox::Kind::Critical);
            return;
        }
        RemoveFromSelector(id, before.m_strGroup);
        // Selecting "" leaves no session selected after the delete.
        m_pSelector->Command(u"select", u"");
    }
}

QString CQXSFTPClientDlg::LinkAddress(const QString& which) const
{
    // The key is the upper-cased name in the [LINKS] section of net.ini: "manual" reads MANUAL.
    // Surrounding spaces are dropped.
    const QXString value = CEnvMng::GetInstance().GetString(CEnvMng::kNetIni, kLinkSection, FromQString(which.toUpper()));
    return ToQString(value).trimmed();
}

void CQXSFTPClientDlg::OpenLink(const QString& which)
{
    const QString address = LinkAddress(which);
    if (address.isEmpty()) {
        MessageBox::Get().Inform(this, QStringLiteral("No address is set for this link.\nSet %1 in the [LINKS] section of net.ini.")
                                           .arg(which.toUpper()));
        return;
    }
    QUrl url(address, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (scheme != QStringLiteral("http") && scheme != QStringLiteral("https")) {
        // A plain file name: a page shipped with the program, in its "doc" folder beside "config".
        const bool plainName = !address.contains(QLatin1Char('/')) && !address.contains(QLatin1Char(':'))
                               && address != QStringLiteral(".") && address != QStringLiteral("..");
        // An address with a slash or a colon, and "." or "..", is refused: "../x", "file:x" and
        // "C:\x" would leave the doc folder or name another scheme.
        if (!plainName) {
            MessageBox::Get().Inform(this, QStringLiteral("The link address is not valid:\n%1").arg(address),
                                     MessageBox::Kind::Warning);
            return;
        }
        // Beside the real config folder, also when "config" is a link to it.
        QString config = ToQString(CQXDirMng::GetInstance().GetConfigDir());
        if (const QString real = QFileInfo(config).canonicalFilePath(); !real.isEmpty())
            config = real;
        // Example: config "/opt/qx/config" and "guide.html" give "/opt/qx/doc/guide.html".
        const QString page = QDir::cleanPath(config + QStringLiteral("/../doc/") + address);
        if (!QFileInfo(page).isFile()) {
            MessageBox::Get().Inform(this, QStringLiteral("The page was not found:\n%1").arg(page), MessageBox::Kind::Warning);
            return;
        }
        url = QUrl::fromLocalFile(page);
    }
    // A false result from the desktop services is reported as no registered handler.
    if (!QDesktopServices::openUrl(url))
        MessageBox::Get().Inform(this, QStringLiteral("No registered programs found."), MessageBox::Kind::Warning);
}

void CQXSFTPClientDlg::done(int result)
{
    // Exit, Esc and the close box all reach done through reject, so each of them runs the closing
    // routine and can be refused by a session window.
    if (!Shutdown())
        return; // a session window stayed open: so does the program
    QDialog::done(result);
}

bool CQXSFTPClientDlg::Shutdown(bool force)
{
    // Once the routine has run, later calls (done, aboutToQuit, the destructor) return true
    // without repeating anything.
    if (m_bShutDown)
        return true;
    // CloseAll asks every session window to close. force, used by the destructor and the quit
    // paths, carries on even when one refused.
    if (!CFrameCliMng::GetInstance().CloseAll() && !force)
        return false;
    m_bShutDown = true;
    CEnvMng& env = CEnvMng::GetInstance();
    // The rectangle is handed to the store before SaveAllFiles runs.
    env.SaveMainRect(CFramePlacement::FromQRect(CFramePlacement::NormalRect(this)));
    for (const auto& step : m_arrShutdownSteps)
        step();
    if (!env.SaveAllFiles())
        MessageBox::Get().Inform(this, QStringLiteral("The settings could not be saved!!"), MessageBox::Kind::Critical);
    // The settings singleton is destroyed last, after every use of it in this routine.
    CEnvMng::DestroyInstance();
    return true;
}
