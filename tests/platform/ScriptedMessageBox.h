#pragma once

#include "platform/MessageBox.h"

#include <QObject>

#include <deque>
#include <memory>
#include <vector>

// Message boxes for tests: installs itself for its lifetime, records every box and
// answers from a script. Waiting boxes (Choose) are answered at once; queued ones
// (ChooseLater) are answered later from the event loop, in order, one at a time per
// window, like the program's boxes; a queued box whose window is gone is dropped unanswered.
//
// Answers: the scripted button texts in order (Answer); with none left, the answer
// function when set; else the box's escape button. A scripted text the box does not offer
// fails the test.
class ScriptedMessageBox : public MessageBox {
public:
    struct Shown {
        QPointer<QWidget> parent;
        bool hadParent = false;
        Kind kind = Kind::Information;
        QString text;
        QStringList buttons;
        QString answer;  // the button pressed; empty while a queued box waits or after it was dropped
        bool queued = false;
    };

    ScriptedMessageBox();
    ~ScriptedMessageBox() override;

    int Choose(const Box& box) override;
    void ChooseLater(const Box& box, Reply reply) override;
    using MessageBox::Choose;
    using MessageBox::ChooseLater;

    // Queues the answer (a button text) for the next box.
    void Answer(const QString& button);
    // Decides the answer when no scripted one is left: a button text, or empty for Esc.
    void SetAnswerFunction(std::function<QString(const Shown&)> fn) { m_fnAnswer = std::move(fn); }

    const std::vector<Shown>& GetShown() const { return m_shown; }
    QStringList GetTexts() const;
    int GetUnusedAnswerCount() const { return static_cast<int>(m_answers.size()); }
    // Queued boxes not yet answered.
    int GetWaitingCount() const { return m_nWaiting; }
    void Clear();

private:
    int Decide(size_t shownIndex, const Box& box);

    std::vector<Shown> m_shown;
    std::deque<QString> m_answers;
    std::function<QString(const Shown&)> m_fnAnswer;
    // Context of the posted answers: they are dropped with the stand-in.
    std::unique_ptr<QObject> m_pContext = std::make_unique<QObject>();
    int m_nWaiting = 0;
};
