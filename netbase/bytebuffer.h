// A growable byte buffer with a read position, for building and parsing the
// binary messages of the peer-to-peer transport (STUN, P2P-server frames).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace talk_base {

// Keeps unread bytes between a read and a write position in memory it owns, which is why copying
// is disabled. Multi-byte integers are converted according to the byte order chosen at
// construction, while raw bytes and strings pass unchanged. Reads report failure by their result;
// writes grow the block instead.
class ByteBuffer {
public:
    enum ByteOrder { ORDER_NETWORK = 0, ORDER_HOST };

    ByteBuffer();
    explicit ByteBuffer(ByteOrder byte_order);
    ByteBuffer(const char* bytes, size_t len);
    ~ByteBuffer();
    ByteBuffer(const ByteBuffer&) = delete;
    ByteBuffer& operator=(const ByteBuffer&) = delete;

    const char* Data() const { return bytes_ + start_; }
    size_t Length() const { return end_ - start_; }
    // Counts from the read position and includes the unread bytes, so the room left for writing is
    // Capacity() minus Length().
    size_t Capacity() const { return size_ - start_; }
    ByteOrder Order() const { return byte_order_; }
    // Goes up with each Resize; a changed value means that earlier data pointers no longer hold.
    int Version() const { return version_; }

    bool ReadUInt8(uint8_t* val);
    bool ReadUInt16(uint16_t* val);
    bool ReadUInt32(uint32_t* val);
    bool ReadBytes(char* val, size_t len);
    bool ReadString(std::string* val, size_t len);

    void WriteUInt8(uint8_t val);
    void WriteUInt16(uint16_t val);
    void WriteUInt32(uint32_t val);
    void WriteBytes(const char* val, size_t len);
    void WriteString(const std::string& val) { WriteBytes(val.data(), val.size()); }

    char* ReserveWriteBuffer(size_t len);
    void Resize(size_t size);
    bool Consume(size_t size);

private:
    void Construct(const char* bytes, size_t size, ByteOrder byte_order);

    char* bytes_;
    size_t size_;
    size_t start_;
    size_t end_;
    int version_;
    ByteOrder byte_order_;
};

}  // namespace talk_base
