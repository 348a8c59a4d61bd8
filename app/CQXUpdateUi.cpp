/*
 * Turns the version check's signals into what the main dialog shows: the link fades and is
 * disabled while the check is busy, messages and questions come as deferred message boxes of the
 * window, and the bar follows download percentages. The user's answer to the update question flows
 * back to the check's AnswerUpdate. A saved file leads to one more box, which opens either the
 * file or its folder.
 */
#include "CQXUpdateUi.h"

#include "app/CQXVersionCheck.h"
#include "controls/QXQtString.h"
#include "platform/MessageBox.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QProgressBar>

CQXUpdateUi::CQXUpdateUi(QWidget* window, QLabel* link, QProgressBar* bar)
    : QObject(window), m_window(window), m_link(link), m_bar(bar), m_check(new CQXVersionCheck(this)),
      m_opener([](const QUrl& url) { return QDesktopServices::openUrl(url); })
{
    if (m_bar) {
        m_bar->setRange(0, 100);
        m_bar->setValue(0);
        m_bar->hide();
    }
    connect(m_check, &CQXVersionCheck::busyChanged, this, [this](bool busy) { ShowBusy(busy); });
    connect(m_check, &CQXVersionCheck::information, this,
            [this](const QString& text) { MessageBox::Get().InformLater(m_window, text); });
    connect(m_check, &CQXVersionCheck::warning, this, [this](const QString& text) {
        MessageBox::Get().InformLater(m_window, text, {}, MessageBox::Kind::Warning);
    });
    connect(m_check, &CQXVersionCheck::updateOffered, this, [this](const QString& question) {
        // The box answers later, so the guarded pointer keeps the answer from reaching a check
        // that was deleted in the meantime.
        QPointer<CQXVersionCheck> check = m_check;
        MessageBox::Get().AskLater(m_window, question, [check](bool yes) {
            if (check)
                check->AnswerUpdate(yes);
        });
    });
    connect(m_check, &CQXVersionCheck::downloadStarted, this, [this] {
        if (m_bar) {
            // Reset to 0 for each download so the value of an earlier run does not show.
            m_bar->setValue(0);
            m_bar->show();
        }
    });
    connect(m_check, &CQXVersionCheck::downloadProgress, this, [this](int percent) {
        if (m_bar)
            m_bar->setValue(percent);
    });
    connect(m_check, &CQXVersionCheck::downloadSaved, this, &CQXUpdateUi::OnSaved);
}

CQXUpdateUi::~CQXUpdateUi() = default;

void CQXUpdateUi::ShowBusy(bool busy)
{
    if (!m_link)
        return;
    m_link->setEnabled(!busy);
    // Rich-text links keep the application's link colour when disabled: fade the link
    // instead, so a running check shows.
    if (busy) {
        auto* fade = new QGraphicsOpacityEffect(m_link);
        fade->setOpacity(0.4);
        m_link->setGraphicsEffect(fade);
    } else {
        // Clearing the effect deletes the faded one, so each busy period gets a new effect.
        m_link->setGraphicsEffect(nullptr);
    }
}

void CQXUpdateUi::Start()
{
    m_check->CheckVersion();
}

void CQXUpdateUi::Stop()
{
    m_check->Stop();
}

void CQXUpdateUi::OnSaved(const QString& path, bool checked)
{
    // The boxes answer later; the guard keeps the callbacks from using this object once it is
    // gone.
    QPointer<CQXUpdateUi> self = this;
    if (checked) {
        const QString question = ToQString(QXString::Format(kFmtSavedOpen, FromQString(path)));
        MessageBox::Get().AskLater(m_window, question, [self, path](bool yes) {
            if (self && yes)
                self->Open(QUrl::fromLocalFile(path), ToQString(CQXVersionCheck::kMsgOpenFailed));
        });
        return;
    }
    const QString text = ToQString(QXString::Format(CQXVersionCheck::kFmtSaved, FromQString(path)));
    MessageBox::Get().InformLater(m_window, text, [self, path] {
        if (self)
            self->Open(QUrl::fromLocalFile(QFileInfo(path).path()), ToQString(kMsgNoHandler));
    });
}

void CQXUpdateUi::Open(const QUrl& url, const QString& failure)
{
    if (!m_opener(url))
        MessageBox::Get().InformLater(m_window, failure, {}, MessageBox::Kind::Warning);
}
