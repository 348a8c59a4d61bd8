#pragma once

#include <libssh2.h>

#include <cstddef>
#include <mutex>

// Every block libssh2 allocates for one connection. libssh2 1.10 frees a file handle
// (and the requests it holds) only through a close the server answers, and the state
// of a half-done operation only when it completes; on a connection that was given up
// those stay allocated after libssh2_session_free. Freeing the arena after the session
// frees them with the connection.
//
// The session's abstract pointer is the arena; its callbacks find what they need in
// `user`.
class QXSSHArena {
public:
    QXSSHArena() = default;
    ~QXSSHArena(); // frees every block still held
    QXSSHArena(const QXSSHArena&) = delete;
    QXSSHArena& operator=(const QXSSHArena&) = delete;

    // A session whose allocations come from this arena; null when libssh2 has none.
    LIBSSH2_SESSION* NewSession();
    // The arena of a session made by NewSession.
    static QXSSHArena* Of(void** abstract) { return static_cast<QXSSHArena*>(*abstract); }

    // A block libssh2 frees itself (the answers of keyboard-interactive); null when out
    // of memory.
    void* Allocate(size_t size);

    void* user = nullptr;

private:
    struct Block {
        Block* prev;
        Block* next;
    };
    static_assert(sizeof(Block) % alignof(std::max_align_t) == 0, "blocks keep malloc's alignment");

    static void* alloc(size_t size, void** abstract);
    static void release(void* p, void** abstract);
    static void* resize(void* p, size_t size, void** abstract);
    void link(Block* b);
    void unlink(Block* b);

    std::mutex m_lock;
    Block m_head{&m_head, &m_head};
};
