#pragma once

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <utility>

namespace Brevon {

// Bytes in one heap block that grows with realloc, which moves the pages of a large block instead of copying its
// bytes, so a body of unknown length is read in with a single copy. Copying copies the bytes.
class ByteBuffer {
public:
    ByteBuffer() = default;
    explicit ByteBuffer(std::string_view bytes) { append(bytes); }
    ByteBuffer(ByteBuffer&& other) noexcept
        : m_data(std::exchange(other.m_data, nullptr))
        , m_size(std::exchange(other.m_size, 0))
        , m_capacity(std::exchange(other.m_capacity, 0))
    {
    }
    ByteBuffer& operator=(ByteBuffer&& other) noexcept
    {
        std::swap(m_data, other.m_data);
        std::swap(m_size, other.m_size);
        std::swap(m_capacity, other.m_capacity);
        return *this;
    }
    ByteBuffer(const ByteBuffer& other) { append(other.view()); }
    ByteBuffer& operator=(const ByteBuffer& other)
    {
        if (this != &other) {
            m_size = 0;
            append(other.view());
        }
        return *this;
    }
    ~ByteBuffer() { std::free(m_data); }

    const char* data() const { return m_data; }
    size_t size() const { return m_size; }
    bool empty() const { return !m_size; }
    std::string_view view() const { return { m_data, m_size }; }
    operator std::string_view() const { return view(); }
    bool operator==(std::string_view other) const { return view() == other; }
    std::string to_string() const { return std::string(view()); }

    // Room for at least `wanted` more bytes after the end; fill it, then commit() what was written.
    char* spare(size_t wanted)
    {
        if (m_capacity - m_size < wanted) {
            size_t capacity = std::max(m_capacity * 2, m_size + wanted);
            auto* grown = static_cast<char*>(std::realloc(m_data, capacity));
            if (!grown)
                throw std::bad_alloc();
            m_data = grown;
            m_capacity = capacity;
        }
        return m_data + m_size;
    }
    void commit(size_t written) { m_size += written; }
    void append(std::string_view bytes)
    {
        if (bytes.empty())
            return;
        std::memcpy(spare(bytes.size()), bytes.data(), bytes.size());
        commit(bytes.size());
    }

    // Hands the block over (to a GBytes, say); free it with std::free.
    char* release()
    {
        m_size = m_capacity = 0;
        return std::exchange(m_data, nullptr);
    }

private:
    char* m_data { nullptr };
    size_t m_size { 0 };
    size_t m_capacity { 0 };
};

} // namespace Brevon
