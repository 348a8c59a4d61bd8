#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

// Growable byte buffer for HTTP bodies. It starts at a fixed capacity and doubles
// whenever it is full; allocation failures are results, not exceptions, so the caller
// can tell a missing first buffer from a failed growth.
class QXFlexBuffer {
public:
    static constexpr size_t kInitialCapacity = 10240;

    enum class Result { Ok, NoBuffer, GrowFailed };

    QXFlexBuffer() = default;
    virtual ~QXFlexBuffer() = default;
    QXFlexBuffer(const QXFlexBuffer&) = delete;
    QXFlexBuffer& operator=(const QXFlexBuffer&) = delete;
    QXFlexBuffer(QXFlexBuffer&& other) noexcept;
    QXFlexBuffer& operator=(QXFlexBuffer&& other) noexcept;

    // Empties the buffer and makes sure a first block of kInitialCapacity bytes exists.
    Result Reset();
    // Appends bytes, doubling the capacity as often as needed. On failure nothing is
    // appended and the buffer keeps what it held.
    Result Append(const void* data, size_t length);
    void Clear();

    const uint8_t* GetData() const { return m_data.get(); }
    size_t GetLength() const { return m_length; }
    size_t GetCapacity() const { return m_capacity; }
    bool IsEmpty() const { return m_length == 0; }

private:
    std::unique_ptr<uint8_t[]> m_data;
    size_t m_length = 0;
    size_t m_capacity = 0;
};
