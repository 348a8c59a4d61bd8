#include "QXSFTPHelperPool.h"

#include "common/CQXLogMng.h"

#include <algorithm>

namespace {

void wipe(std::string& secret)
{
    std::fill(secret.begin(), secret.end(), '\0');
    secret.clear();
}

} // namespace

QXSFTPHelperPool::QXSFTPHelperPool(const QXSFTPSettings& settings) : m_settings(settings) {}

QXSFTPHelperPool::~QXSFTPHelperPool()
{
    closeAll();
    wipe(m_target.secret);
}

void QXSFTPHelperPool::setTarget(Target target)
{
    std::vector<Entry> dropped;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        wipe(m_target.secret);
        m_target = std::move(target);
        m_bHasTarget = true;
        ++m_nGeneration;
        // Idle helpers of the earlier login go now; leased ones when given back.
        auto idle = std::stable_partition(m_entries.begin(), m_entries.end(), [](const Entry& e) { return e.busy; });
        std::move(idle, m_entries.end(), std::back_inserter(dropped));
        m_entries.erase(idle, m_entries.end());
    }
    wipe(target.secret);
}

void QXSFTPHelperPool::forget()
{
    std::lock_guard<std::mutex> lock(m_lock);
    wipe(m_target.secret);
    m_target = Target();
    m_bHasTarget = false;
    ++m_nGeneration;
}

bool QXSFTPHelperPool::enabled()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_bHasTarget && m_settings.partConnections() > 1;
}

bool QXSFTPHelperPool::uploadsEnabled()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_bHasTarget && m_settings.partConnections() > 1 && m_target.writesAtOffsets;
}

QXSFTPHelperPool::Connection QXSFTPHelperPool::lease(const QXSFTPHelperConnection::GiveUp& giveUp)
{
    std::vector<Entry> dropped; // closed outside the lock: a goodbye may wait on the server
    Connection made;
    Target target;
    uint64_t generation = 0;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        auto stale = std::stable_partition(m_entries.begin(), m_entries.end(),
                                           [&](const Entry& e) { return e.busy || e.generation == m_nGeneration; });
        std::move(stale, m_entries.end(), std::back_inserter(dropped));
        m_entries.erase(stale, m_entries.end());
        if (!m_bHasTarget || m_settings.partConnections() <= 1)
            return nullptr;
        for (Entry& e : m_entries) {
            if (!e.busy && e.generation == m_nGeneration) {
                e.busy = true;
                e.connection->setGiveUp(giveUp);
                return e.connection;
            }
        }
        if (m_entries.size() + 1 >= static_cast<size_t>(m_settings.partConnections()))
            return nullptr;
        // Listed while it is made, so that a cancel wakes its waits too.
        made = std::make_shared<QXSFTPHelperConnection>(m_settings);
        made->setGiveUp(giveUp);
        target = m_target;
        generation = m_nGeneration;
        m_entries.push_back(Entry{made, generation, true});
    }
    QXString why;
    const bool opened = made->open(target, why);
    std::fill(target.secret.begin(), target.secret.end(), '\0');
    if (opened) {
        CQXLogMng::GetInstance().LogDebug(u"Helper connection to %s:%d opened", target.address, target.port);
        return made;
    }
    CQXLogMng::GetInstance().LogDebug(u"Helper connection to %s:%d not used: %s", target.address, target.port, why);
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_entries.erase(std::remove_if(m_entries.begin(), m_entries.end(),
                                       [&](const Entry& e) { return e.connection == made; }),
                        m_entries.end());
    }
    made->setGiveUp(nullptr);
    return nullptr;
}

void QXSFTPHelperPool::giveBack(Connection connection)
{
    if (!connection)
        return;
    connection->setGiveUp(nullptr);
    std::vector<Entry> dropped;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
            if (it->connection != connection)
                continue;
            if (connection->broken() || it->generation != m_nGeneration) {
                dropped.push_back(std::move(*it));
                m_entries.erase(it);
            } else {
                it->busy = false;
            }
            break;
        }
    }
}

void QXSFTPHelperPool::keepaliveIdle()
{
    std::vector<Connection> idle;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        for (Entry& e : m_entries) {
            if (!e.busy && e.generation == m_nGeneration) {
                e.busy = true;
                idle.push_back(e.connection);
            }
        }
    }
    for (Connection& connection : idle) {
        connection->keepalive();
        giveBack(std::move(connection));
    }
}

void QXSFTPHelperPool::wakeAll()
{
    std::lock_guard<std::mutex> lock(m_lock);
    for (Entry& e : m_entries)
        e.connection->wake();
}

void QXSFTPHelperPool::closeAll()
{
    std::vector<Entry> dropped;
    std::lock_guard<std::mutex> lock(m_lock);
    dropped.swap(m_entries);
}
