#include "QXPromptQueue.h"

#include <memory>

void QXPromptQueue::Push(Step step)
{
    m_steps.push_back(std::move(step));
    if (!m_bShowing)
        ShowNext();
}

void QXPromptQueue::Clear()
{
    m_steps.clear();
}

void QXPromptQueue::ShowNext()
{
    // A step answered at once calls `done` inside this loop: the loop goes on instead of
    // nesting another one.
    if (m_bLooping)
        return;
    m_bLooping = true;
    while (!m_steps.empty() && !m_bShowing) {
        Step step = std::move(m_steps.front());
        m_steps.pop_front();
        m_bShowing = true;
        auto called = std::make_shared<bool>(false);
        step([this, called] {
            if (*called)
                return;
            *called = true;
            m_bShowing = false;
            ShowNext();
        });
    }
    m_bLooping = false;
}
