#pragma once

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

// The one way windows show a message box and take its answer. Windows never build a
// QMessageBox themselves: they call MessageBox::Get(), which is the QMessageBox-backed
// QtMessageBox in the program and a scripted stand-in in tests (MessageBox::Install).
//
// Two forms:
// - Choose / Inform / Ask wait for the answer in the box's own loop. Use them only
//   for a direct reaction to the user inside a dialog (a refused OK), never from
//   engine-event bookkeeping.
// - ChooseLater / InformLater / AskLater return at once. Boxes for the same window wait in
//   a queue and are shown one at a time, window-modal, never one inside another's
//   loop; the reply runs on the GUI thread after the box has closed. When the window goes
//   before its box was answered, the box and its reply are dropped.
//
// GUI thread only. Box texts are shown exactly as given (plain text).
class MessageBox {
public:
    enum class Kind { Information, Warning, Question, Critical };

    struct Box {
        QPointer<QWidget> parent; // the window the box belongs to; null: the application
        Kind kind = Kind::Information;
        QString text;
        QStringList buttons;      // button texts, left to right; never empty
        int defaultButton = 0;    // the button Enter presses
        int escapeButton = -1;    // the answer of Esc and of the close box; -1: the last button
    };
    using Reply = std::function<void(int button)>;

    // The implementation windows use (the QMessageBox one unless a test installed another).
    static MessageBox& Get();
    // Makes box the implementation (not owned); nullptr goes back to the QMessageBox one.
    static void Install(MessageBox* box);

    virtual ~MessageBox() = default;

    // Shows the box and waits: the index of the pressed button.
    virtual int Choose(const Box& box) = 0;
    // Queues the box behind the ones waiting for the same window; reply gets the index.
    virtual void ChooseLater(const Box& box, Reply reply) = 0;

    int Choose(QWidget* parent, Kind kind, const QString& text, const QStringList& buttons,
               int defaultButton = 0, int escapeButton = -1);
    // "OK".
    void Inform(QWidget* parent, const QString& text, Kind kind = Kind::Information);
    // "Yes" / "No": true for Yes; Esc answers No.
    bool Ask(QWidget* parent, const QString& text, Kind kind = Kind::Question);

    void ChooseLater(QWidget* parent, Kind kind, const QString& text, const QStringList& buttons,
                     Reply reply, int defaultButton = 0, int escapeButton = -1);
    void InformLater(QWidget* parent, const QString& text, std::function<void()> done = {},
                     Kind kind = Kind::Information);
    void AskLater(QWidget* parent, const QString& text, std::function<void(bool yes)> reply,
                  Kind kind = Kind::Question);

    // The answer Esc gives for a box: escapeButton, or the last button for -1.
    static int EscapeIndex(const Box& box);
};
