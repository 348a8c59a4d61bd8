#pragma once

#include <deque>
#include <functional>

// Shows a window's messages, questions and dialogs one at a time, in the order they were
// asked for: the next one starts only when the shown one has been answered, never inside
// it. A step gets a `done` to call once when its answer has been handled.
class QXPromptQueue {
public:
    using Step = std::function<void(std::function<void()> done)>;

    void Push(Step step);
    // Drops the steps not shown yet; a shown one still ends through its own `done`.
    void Clear();
    bool IsShowing() const { return m_bShowing; }
    size_t Pending() const { return m_steps.size(); }

private:
    void ShowNext();

    std::deque<Step> m_steps;
    bool m_bShowing = false;
    bool m_bLooping = false;
};
