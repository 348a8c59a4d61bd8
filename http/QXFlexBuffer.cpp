/*
 * Growable byte buffer that owns a heap array and tracks length and capacity separately. Reset
 * allocates the initial block lazily and only empties a block that already exists; Append calls it
 * when needed, doubles the capacity until the data fits, and copies the old contents into the new
 * block. Allocation uses nothrow new, so failures come back as Result codes instead of exceptions,
 * and Clear frees the block.
 */
#include "QXFlexBuffer.h"

#include <cstring>
#include <limits>
#include <new>
#include <utility>

QXFlexBuffer::QXFlexBuffer(QXFlexBuffer&& other) noexcept
    : m_data(std::move(other.m_data)),
      m_length(std::exchange(other.m_length, 0)),
      m_capacity(std::exchange(other.m_capacity, 0))
{
}

QXFlexBuffer& QXFlexBuffer::operator=(QXFlexBuffer&& other) noexcept
{
    // Self-move is skipped; otherwise the source is left with no block and zero sizes.
    if (this != &other) {
        m_data = std::move(other.m_data);
        m_length = std::exchange(other.m_length, 0);
        m_capacity = std::exchange(other.m_capacity, 0);
    }
    return *this;
}

QXFlexBuffer::Result QXFlexBuffer::Reset()
{
    m_length = 0;
    // An existing block keeps its capacity; only the length is emptied.
    if (m_data)
        return Result::Ok;
    m_data.reset(new (std::nothrow) uint8_t[kInitialCapacity]);
    if (!m_data) {
        m_capacity = 0;
        return Result::NoBuffer;
    }
    m_capacity = kInitialCapacity;
    return Result::Ok;
}

QXFlexBuffer::Result QXFlexBuffer::Append(const void* data, size_t length)
{
    if (length == 0)
        return Result::Ok;
    if (!m_data) {
        const Result first = Reset();
        if (first != Result::Ok)
            return first;
    }
    // Rejects a total length that would wrap around size_t.
    if (length > std::numeric_limits<size_t>::max() - m_length)
        return Result::GrowFailed;
    const size_t needed = m_length + length;
    if (needed > m_capacity) {
        size_t capacity = m_capacity;
        while (capacity < needed) {
            // Doubling stops before it could overflow; e.g. capacity 64 with 200 bytes needed
            // grows to 128 and then 256.
            if (capacity > std::numeric_limits<size_t>::max() / 2)
                return Result::GrowFailed;
            capacity *= 2;
        }
        std::unique_ptr<uint8_t[]> grown(new (std::nothrow) uint8_t[capacity]);
        // On failure the old block, length and capacity stay as they were.
        if (!grown)
            return Result::GrowFailed;
        if (m_length)
            std::memcpy(grown.get(), m_data.get(), m_length);
        m_data = std::move(grown);
        m_capacity = capacity;
    }
    // Appends after the current contents.
    std::memcpy(m_data.get() + m_length, data, length);
    m_length = needed;
    return Result::Ok;
}

void QXFlexBuffer::Clear()
{
    m_data.reset();
    m_length = 0;
    m_capacity = 0;
}
