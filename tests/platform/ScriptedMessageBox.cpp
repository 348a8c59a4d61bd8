#include "ScriptedMessageBox.h"

#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

ScriptedMessageBox::ScriptedMessageBox()
{
    MessageBox::Install(this);
}

ScriptedMessageBox::~ScriptedMessageBox()
{
    MessageBox::Install(nullptr);
}

void ScriptedMessageBox::Answer(const QString& button)
{
    m_answers.push_back(button);
}

QStringList ScriptedMessageBox::GetTexts() const
{
    QStringList texts;
    for (const Shown& shown : m_shown)
        texts << shown.text;
    return texts;
}

void ScriptedMessageBox::Clear()
{
    m_shown.clear();
    m_answers.clear();
}

// Example: for buttons {"Yes", "No"} with "No" scripted, indexOf gives 1 and the record's answer
// becomes "No". A text the box lacks fails the test and falls back to the escape index. An index
// outside the buttons leaves the answer empty.
int ScriptedMessageBox::Decide(size_t shownIndex, const Box& box)
{
    QString answer;
    if (!m_answers.empty()) {
        answer = m_answers.front();
        m_answers.pop_front();
    } else if (m_fnAnswer) {
        answer = m_fnAnswer(m_shown[shownIndex]);
    }
    int index = EscapeIndex(box);
    if (!answer.isEmpty()) {
        index = static_cast<int>(box.buttons.indexOf(answer));
        if (index < 0) {
            ADD_FAILURE() << "the box \"" << box.text.toStdString() << "\" has no button \"" << answer.toStdString()
                          << "\"";
            index = EscapeIndex(box);
        }
    }
    if (index >= 0 && index < box.buttons.size())
        m_shown[shownIndex].answer = box.buttons[index];
    return index;
}

int ScriptedMessageBox::Choose(const Box& box)
{
    m_shown.push_back(Shown{box.parent, box.parent != nullptr, box.kind, box.text, box.buttons, QString(), false});
    return Decide(m_shown.size() - 1, box);
}

void ScriptedMessageBox::ChooseLater(const Box& box, Reply reply)
{
    m_shown.push_back(Shown{box.parent, box.parent != nullptr, box.kind, box.text, box.buttons, QString(), true});
    const size_t index = m_shown.size() - 1;
    ++m_nWaiting;
    // Posted in order, so boxes are answered one after the other, after the caller returned.
    QTimer::singleShot(0, m_pContext.get(), [this, index, box, reply = std::move(reply)]() {
        // The counter drops before the checks below, so a cleared or dropped box also stops
        // counting as waiting.
        --m_nWaiting;
        if (index >= m_shown.size())
            return; // cleared meanwhile
        // hadParent tells a box sent without a window apart from one whose QPointer went null when
        // its window was destroyed.
        if (m_shown[index].hadParent && !m_shown[index].parent)
            return; // its window went first
        const int answer = Decide(index, box);
        if (reply)
            reply(answer);
    });
}
