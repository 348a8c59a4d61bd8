/*
 * Routes every message box through one replaceable implementation: Get returns the one set by
 * Install, or a process-wide QtMessageBox built on first use. The non-virtual helpers only pack
 * their arguments into a Box and call the virtual Choose or ChooseLater, so an installed
 * implementation sees the same Box for every form. Inform and Ask differ only in their fixed
 * button lists and the default and escape indices they pass.
 */
#include "MessageBox.h"

#include "QtMessageBox.h"

namespace {

// Not owned. Install(nullptr) sets it back to null, so Get falls back to the QtMessageBox.
MessageBox* g_installed = nullptr;

MessageBox::Box makeBox(QWidget* parent, MessageBox::Kind kind, const QString& text, const QStringList& buttons,
                        int defaultButton, int escapeButton)
{
    MessageBox::Box box;
    box.parent = parent;
    box.kind = kind;
    box.text = text;
    box.buttons = buttons;
    box.defaultButton = defaultButton;
    box.escapeButton = escapeButton;
    return box;
}

const QStringList& okButtons()
{
    static const QStringList buttons{QStringLiteral("OK")};
    return buttons;
}

const QStringList& yesNoButtons()
{
    static const QStringList buttons{QStringLiteral("Yes"), QStringLiteral("No")};
    return buttons;
}

} // namespace

MessageBox& MessageBox::Get()
{
    if (g_installed)
        return *g_installed;
    static QtMessageBox* standard = new QtMessageBox(); // kept to the end of the process
    return *standard;
}

void MessageBox::Install(MessageBox* box)
{
    g_installed = box;
}

// An escapeButton outside the list counts as -1: for Yes/No, an escapeButton of 5 or -1 both give
// 1. An empty list gives 0.
int MessageBox::EscapeIndex(const Box& box)
{
    if (box.escapeButton >= 0 && box.escapeButton < box.buttons.size())
        return box.escapeButton;
    return box.buttons.isEmpty() ? 0 : static_cast<int>(box.buttons.size() - 1);
}

int MessageBox::Choose(QWidget* parent, Kind kind, const QString& text, const QStringList& buttons,
                       int defaultButton, int escapeButton)
{
    return Choose(makeBox(parent, kind, text, buttons, defaultButton, escapeButton));
}

void MessageBox::Inform(QWidget* parent, const QString& text, Kind kind)
{
    // Escape index 0, so Esc and the close box also answer OK.
    Choose(makeBox(parent, kind, text, okButtons(), 0, 0));
}

bool MessageBox::Ask(QWidget* parent, const QString& text, Kind kind)
{
    // Default 0 (Yes) and escape 1 (No): Enter answers true, while Esc or closing the box answers
    // false.
    return Choose(makeBox(parent, kind, text, yesNoButtons(), 0, 1)) == 0;
}

void MessageBox::ChooseLater(QWidget* parent, Kind kind, const QString& text, const QStringList& buttons,
                             Reply reply, int defaultButton, int escapeButton)
{
    ChooseLater(makeBox(parent, kind, text, buttons, defaultButton, escapeButton), std::move(reply));
}

void MessageBox::InformLater(QWidget* parent, const QString& text, std::function<void()> done, Kind kind)
{
    // The caller's callback may be empty; the wrapper then just drops the answer.
    ChooseLater(makeBox(parent, kind, text, okButtons(), 0, 0), [done = std::move(done)](int) {
        if (done)
            done();
    });
}

void MessageBox::AskLater(QWidget* parent, const QString& text, std::function<void(bool)> reply, Kind kind)
{
    ChooseLater(makeBox(parent, kind, text, yesNoButtons(), 0, 1), [reply = std::move(reply)](int button) {
        if (reply)
            reply(button == 0);
    });
}
