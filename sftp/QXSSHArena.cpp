/*
 * Tracks every libssh2 allocation of one session in an intrusive doubly linked ring headed by
 * m_head, so the destructor can free whatever libssh2 left behind. Each block starts with a Block
 * header placed before the memory handed out. alloc, release and resize are the callbacks given to
 * libssh2_session_init_ex and find the arena through the abstract pointer.
 */
#include "QXSSHArena.h"

#include <cstdlib>

QXSSHArena::~QXSSHArena()
{
    while (m_head.next != &m_head) {
        Block* b = m_head.next;
        unlink(b);
        std::free(b);
    }
}

LIBSSH2_SESSION* QXSSHArena::NewSession()
{
    return libssh2_session_init_ex(&QXSSHArena::alloc, &QXSSHArena::release, &QXSSHArena::resize, this);
}

void* QXSSHArena::Allocate(size_t size)
{
    void* abstract = this;
    return alloc(size, &abstract);
}

void QXSSHArena::link(Block* b)
{
    std::lock_guard<std::mutex> lock(m_lock);
    b->prev = &m_head;
    b->next = m_head.next;
    m_head.next->prev = b;
    m_head.next = b;
}

void QXSSHArena::unlink(Block* b)
{
    std::lock_guard<std::mutex> lock(m_lock);
    b->prev->next = b->next;
    b->next->prev = b->prev;
}

void* QXSSHArena::alloc(size_t size, void** abstract)
{
    auto* b = static_cast<Block*>(std::malloc(sizeof(Block) + size));
    if (!b)
        return nullptr;
    Of(abstract)->link(b);
    // The caller gets the bytes just past the header. release and resize step back by one Block to
    // find it.
    return b + 1;
}

void QXSSHArena::release(void* p, void** abstract)
{
    if (!p)
        return;
    Block* b = static_cast<Block*>(p) - 1;
    Of(abstract)->unlink(b);
    std::free(b);
}

void* QXSSHArena::resize(void* p, size_t size, void** abstract)
{
    if (!p)
        return alloc(size, abstract);
    QXSSHArena* arena = Of(abstract);
    Block* b = static_cast<Block*>(p) - 1;
    arena->unlink(b);
    auto* moved = static_cast<Block*>(std::realloc(b, sizeof(Block) + size));
    if (!moved) {
        arena->link(b); // realloc leaves the block as it was
        return nullptr;
    }
    arena->link(moved);
    return moved + 1;
}
