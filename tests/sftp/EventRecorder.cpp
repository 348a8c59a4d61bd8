/*
 * Collects the events an SFTP client delivers through its callback, from whatever thread calls it,
 * into a list guarded by one mutex. Each event is parsed as it arrives, added to the list, and any
 * waiter blocked on the condition variable is woken. waitFor scans the list from a given index and
 * blocks until a match appears or the deadline passes; waitSession and waitEnd are fixed matchers
 * built on top of it. An optional hook sees each event after it has been recorded.
 */
#include "EventRecorder.h"

#include "sftp/QXSFTPEventText.h"

namespace qxtest {

void EventRecorder::onSFTPRecvData(uint8_t status, uint8_t cmd, uint8_t evt, const char* json, const void* data,
                                   uint32_t len)
{
    SftpEvent e;
    e.status = status;
    e.cmd = cmd;
    e.evt = evt;
    // A null json is stored as an empty string, so the parse and any matcher always get a valid
    // string.
    e.json = json ? json : "";
    QXSFTPEventText::Parse(e.json, e.parsed);
    std::function<void(const SftpEvent&)> hook;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Any payload pointer, a nonzero length or a null json sets the flag, and nothing but the
        // recorder's destruction clears it.
        if (data || len || !json)
            m_sawData = true;
        m_events.push_back(e);
        // The hook is copied under the lock and called after the lock is released, so a hook may
        // call back into the recorder without deadlocking on the non-recursive mutex.
        hook = m_hook;
        m_changed.notify_all();
    }
    if (hook)
        hook(e);
}

void EventRecorder::setHook(std::function<void(const SftpEvent&)> hook)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_hook = std::move(hook);
}

bool EventRecorder::waitFor(const Match& match, SftpEvent* out, std::chrono::milliseconds timeout, size_t from)
{
    std::unique_lock<std::mutex> lock(m_lock);
    size_t next = from;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // next is kept across wakeups, so events already tested are not tested again.
        for (; next < m_events.size(); ++next) {
            if (match(m_events[next])) {
                if (out)
                    *out = m_events[next];
                return true;
            }
        }
        // Gives up only when the deadline has passed and no new event arrived; a spurious wakeup,
        // or events that came in at the deadline, lead to one more scan.
        if (m_changed.wait_until(lock, deadline) == std::cv_status::timeout && next == m_events.size())
            return false;
    }
}

bool EventRecorder::waitSession(int cmd, SftpEvent* out, std::chrono::milliseconds timeout)
{
    return waitFor([cmd](const SftpEvent& e) { return e.evt == 255 && e.cmd == cmd; }, out, timeout);
}

bool EventRecorder::waitEnd(const std::string& itemId, SftpEvent* out, std::chrono::milliseconds timeout)
{
    // itemId is captured by reference, which holds because waitFor returns before this call does.
    return waitFor([&](const SftpEvent& e) { return e.evt == 2 && e.itemId() == itemId; }, out, timeout);
}

std::vector<SftpEvent> EventRecorder::all() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_events;
}

std::vector<SftpEvent> EventRecorder::forItem(const std::string& itemId) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    std::vector<SftpEvent> out;
    for (const SftpEvent& e : m_events)
        if (e.itemId() == itemId)
            out.push_back(e);
    return out;
}

size_t EventRecorder::size() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_events.size();
}

void EventRecorder::clear()
{
    std::lock_guard<std::mutex> lock(m_lock);
    // Leaves the sawData flag set, and any index taken earlier from size() no longer points at the
    // same events.
    m_events.clear();
}

bool EventRecorder::sawData() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_sawData;
}

} // namespace qxtest
