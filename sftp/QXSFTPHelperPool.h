#pragma once

#include "QXSFTPHelperConnection.h"
#include "QXSFTPSettings.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

// A session's helper connections: made when a big transfer first needs one, kept for
// the next, at most connections - 1 of them. They follow the session's login: a new
// login replaces them, a released connection forgets them (and the secret).
class QXSFTPHelperPool {
public:
    using Target = QXSFTPHelperConnection::Target;
    using Connection = std::shared_ptr<QXSFTPHelperConnection>;

    explicit QXSFTPHelperPool(const QXSFTPSettings& settings);
    ~QXSFTPHelperPool();
    QXSFTPHelperPool(const QXSFTPHelperPool&) = delete;
    QXSFTPHelperPool& operator=(const QXSFTPHelperPool&) = delete;

    // After a login of the session: where helpers connect and how they log in.
    void setTarget(Target target);
    // The session's connection is gone: no helper from now on.
    void forget();
    // Whether helpers may be had (a login to follow, and more than one connection).
    bool enabled();
    // Whether uploads may go in parts too (enabled, and the server writes at offsets).
    bool uploadsEnabled();

    // A helper for the calling thread alone: an idle one, or a new one while there are
    // fewer than allowed; null when none can be had (the reason is logged). giveUp is
    // the caller's reason to stop waiting, also while a new one is made.
    Connection lease(const QXSFTPHelperConnection::GiveUp& giveUp);
    // The lease ends: kept for the next one, or dropped when broken or outdated.
    void giveBack(Connection connection);
    // Sends the idle helpers' keepalives that are due.
    void keepaliveIdle();
    // Wakes the waits of every helper, leased or not.
    void wakeAll();
    // Closes every helper; none is leased any more.
    void closeAll();

private:
    struct Entry {
        Connection connection;
        uint64_t generation = 0;
        bool busy = false;
    };

    const QXSFTPSettings m_settings;
    std::mutex m_lock;
    Target m_target;
    bool m_bHasTarget = false;
    uint64_t m_nGeneration = 0; // counts targets, so a helper of an earlier login is never used
    std::vector<Entry> m_entries;
};
