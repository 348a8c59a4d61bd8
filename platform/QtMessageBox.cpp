/*
 * Shows MessageBox boxes as QMessageBox dialogs, either in a nested loop (Choose) or queued per
 * parent window (ChooseLater). Each Queue holds the waiting boxes of one window, or of the
 * application when the parent is null. Its showing flag keeps at most one box of that queue open.
 * Queues are shared through shared_ptr between m_queues and the dialog's signal handlers. ShowNext
 * opens the front box; its finished handler runs the reply and schedules the next ShowNext, and
 * Purge drops idle queues.
 */
#include "QtMessageBox.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

namespace {

QMessageBox::Icon iconOf(MessageBox::Kind kind)
{
    switch (kind) {
    case MessageBox::Kind::Warning:
        return QMessageBox::Warning;
    case MessageBox::Kind::Question:
        return QMessageBox::Question;
    case MessageBox::Kind::Critical:
        return QMessageBox::Critical;
    case MessageBox::Kind::Information:
        break;
    }
    return QMessageBox::Information;
}

// clickedButton is null when the dialog closed without a button, so indexOf gives -1 and the Esc
// answer is used instead.
int answerOf(QMessageBox* msg, const MessageBox::Box& box)
{
    const int index = static_cast<int>(msg->buttons().indexOf(msg->clickedButton()));
    return index >= 0 ? index : MessageBox::EscapeIndex(box);
}

} // namespace

QMessageBox* QtMessageBox::Build(const Box& box, QWidget* parent)
{
    auto* msg = new QMessageBox(parent);
    msg->setIcon(iconOf(box.kind));
    msg->setWindowTitle(QApplication::applicationDisplayName());
    msg->setTextFormat(Qt::PlainText);
    msg->setText(box.text);
    // An empty button list gets a single "OK", so the list below is never empty and an escape
    // index always finds a button.
    const QStringList buttons = box.buttons.isEmpty() ? QStringList{QStringLiteral("OK")} : box.buttons;
    // One role for all: the platform's button order would otherwise reorder Yes and No.
    for (const QString& text : buttons) {
        QPushButton* button = msg->addButton(text, QMessageBox::AcceptRole);
        // Without auto-default, a focused button does not take over Enter, so Enter keeps pressing
        // the chosen default.
        button->setAutoDefault(false);
    }
    const auto list = msg->buttons();
    if (box.defaultButton >= 0 && box.defaultButton < list.size())
        msg->setDefaultButton(qobject_cast<QPushButton*>(list[box.defaultButton]));
    // EscapeIndex must see the buttons actually added; for an empty list it then picks the "OK" at
    // index 0.
    Box effective = box;
    effective.buttons = buttons;
    msg->setEscapeButton(list[EscapeIndex(effective)]);
    msg->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    return msg;
}

int QtMessageBox::Choose(const Box& box)
{
    // The dialog is deleted when Choose returns, after answerOf has read its clicked button.
    std::unique_ptr<QMessageBox> msg(Build(box, box.parent));
    msg->exec();
    return answerOf(msg.get(), box);
}

void QtMessageBox::ChooseLater(const Box& box, Reply reply)
{
    // Drops stale queues first, so m_queues does not keep one entry for every window that ever had
    // a box.
    Purge();
    std::shared_ptr<Queue> queue = QueueFor(box.parent);
    queue->waiting.push_back({box, std::move(reply)});
    ShowNext(queue);
}

int QtMessageBox::GetPendingCount() const
{
    int count = 0;
    for (const auto& queue : m_queues)
        count += static_cast<int>(queue->waiting.size()) + (queue->showing ? 1 : 0);
    return count;
}

std::shared_ptr<QtMessageBox::Queue> QtMessageBox::QueueFor(QWidget* parent)
{
    for (const auto& queue : m_queues) {
        // A queue whose window was destroyed has a null parent but forApplication false. It
        // therefore never matches a null parent, and application boxes never land in it.
        if (parent ? queue->parent == parent : queue->forApplication)
            return queue;
    }
    auto queue = std::make_shared<Queue>();
    queue->parent = parent;
    queue->forApplication = parent == nullptr;
    m_queues.push_back(queue);
    return queue;
}

void QtMessageBox::Purge()
{
    std::erase_if(m_queues, [](const std::shared_ptr<Queue>& queue) {
        // A showing queue is kept, because its dialog's handlers still drive it.
        return !queue->showing && (queue->waiting.empty() || (!queue->forApplication && !queue->parent));
    });
}

void QtMessageBox::ShowNext(const std::shared_ptr<Queue>& queue)
{
    if (queue->showing)
        return;
    if (!queue->forApplication && !queue->parent) {
        queue->waiting.clear(); // the window went: nobody is left to answer for
        return;
    }
    if (queue->waiting.empty())
        return;
    Waiting next = std::move(queue->waiting.front());
    queue->waiting.pop_front();
    queue->showing = true;

    QMessageBox* msg = Build(next.box, queue->parent);
    msg->setAttribute(Qt::WA_DeleteOnClose);
    // Shared by both handlers so that only the first of finished and destroyed acts. With
    // WA_DeleteOnClose, a normal close emits finished and then destroyed, and the second handler
    // sees answered already set.
    auto answered = std::make_shared<bool>(false);
    QObject::connect(msg, &QDialog::finished, msg, [this, queue, msg, answered, next = std::move(next)]() {
        if (*answered)
            return;
        *answered = true;
        queue->showing = false;
        // The parent may have gone while the box was open. The reply is then skipped, and the
        // scheduled ShowNext clears whatever waits behind it.
        const bool orphan = !queue->forApplication && !queue->parent;
        if (!orphan && next.reply)
            next.reply(answerOf(msg, next.box));
        // Later, so the reply (which may open a dialog or close the window) has finished
        // before the next box of this window appears.
        QTimer::singleShot(0, qApp, [this, queue]() { ShowNext(queue); });
    });
    QObject::connect(msg, &QObject::destroyed, qApp, [queue, answered]() {
        if (*answered)
            return;
        // Destroyed with its window before an answer: the rest of its queue goes too.
        *answered = true;
        queue->showing = false;
        queue->waiting.clear();
    });
    msg->open();
}
