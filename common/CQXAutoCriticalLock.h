#pragma once

#include <mutex>

// Scoped lock over a re-entrant critical section: entered on construction, left on
// destruction, so a lock taken at the start of an operation is released on every path.
class CQXAutoCriticalLock {
public:
    explicit CQXAutoCriticalLock(std::recursive_mutex& section) : m_section(section) { m_section.lock(); }
    virtual ~CQXAutoCriticalLock() { m_section.unlock(); }
    CQXAutoCriticalLock(const CQXAutoCriticalLock&) = delete;
    CQXAutoCriticalLock& operator=(const CQXAutoCriticalLock&) = delete;

private:
    std::recursive_mutex& m_section;
};
