/*
 * Holds one heap block in which the unread bytes lie between start_ and end_: reads advance
 * start_, writes append at end_. Reads check the length first and on failure return false with the
 * position unchanged. Writes go through ReserveWriteBuffer, which calls Resize when the tail is
 * too short; that discards the bytes already read.
 */
#include "netbase/bytebuffer.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

namespace talk_base {

namespace {
constexpr size_t kDefaultCapacity = 4096;
}

ByteBuffer::ByteBuffer()
{
    Construct(nullptr, kDefaultCapacity, ORDER_NETWORK);
}

ByteBuffer::ByteBuffer(ByteOrder byte_order)
{
    Construct(nullptr, kDefaultCapacity, byte_order);
}

ByteBuffer::ByteBuffer(const char* bytes, size_t len)
{
    Construct(bytes, len, ORDER_NETWORK);
}

// Without `bytes`, `len` is only the initial capacity and the buffer starts empty. A zero length
// still allocates one byte.
void ByteBuffer::Construct(const char* bytes, size_t len, ByteOrder byte_order)
{
    version_ = 0;
    start_ = 0;
    size_ = len;
    byte_order_ = byte_order;
    bytes_ = new char[size_ ? size_ : 1];
    if (bytes) {
        std::memcpy(bytes_, bytes, len);
        end_ = len;
    } else {
        end_ = 0;
    }
}

ByteBuffer::~ByteBuffer()
{
    delete[] bytes_;
}

bool ByteBuffer::ReadUInt8(uint8_t* val)
{
    if (!val || Length() < 1) return false;
    *val = static_cast<uint8_t>(bytes_[start_]);
    start_ += 1;
    return true;
}

bool ByteBuffer::ReadUInt16(uint16_t* val)
{
    if (!val || Length() < 2) return false;
    uint16_t v;
    // Copied out because the read position may not be aligned. In network order the bytes 01 02
    // give 0x0102 on any host.
    std::memcpy(&v, bytes_ + start_, 2);
    *val = byte_order_ == ORDER_NETWORK ? ntohs(v) : v;
    start_ += 2;
    return true;
}

bool ByteBuffer::ReadUInt32(uint32_t* val)
{
    if (!val || Length() < 4) return false;
    uint32_t v;
    std::memcpy(&v, bytes_ + start_, 4);
    *val = byte_order_ == ORDER_NETWORK ? ntohl(v) : v;
    start_ += 4;
    return true;
}

bool ByteBuffer::ReadBytes(char* val, size_t len)
{
    if (len > Length()) return false;
    if (len) {
        if (!val) return false;
        std::memcpy(val, bytes_ + start_, len);
    }
    start_ += len;
    return true;
}

bool ByteBuffer::ReadString(std::string* val, size_t len)
{
    if (!val || len > Length()) return false;
    val->assign(bytes_ + start_, len);
    start_ += len;
    return true;
}

void ByteBuffer::WriteUInt8(uint8_t val)
{
    WriteBytes(reinterpret_cast<const char*>(&val), 1);
}

void ByteBuffer::WriteUInt16(uint16_t val)
{
    uint16_t v = byte_order_ == ORDER_NETWORK ? htons(val) : val;
    WriteBytes(reinterpret_cast<const char*>(&v), 2);
}

void ByteBuffer::WriteUInt32(uint32_t val)
{
    uint32_t v = byte_order_ == ORDER_NETWORK ? htonl(val) : val;
    WriteBytes(reinterpret_cast<const char*>(&v), 4);
}

void ByteBuffer::WriteBytes(const char* val, size_t len)
{
    if (len == 0) return;
    std::memcpy(ReserveWriteBuffer(len), val, len);
}

char* ByteBuffer::ReserveWriteBuffer(size_t len)
{
    // With 4096 bytes, start_ 100 and end_ 4090, adding 10 needs 4000 but only 3996 remain from
    // start_. Resize(4000) then just slides the data to the front.
    if (Length() + len > Capacity()) Resize(Length() + len);
    char* start = bytes_ + end_;
    end_ += len;
    return start;
}

void ByteBuffer::Resize(size_t size)
{
    size_t len = std::min(end_ - start_, size);
    if (size > size_) {
        // Growing by at least half keeps repeated small writes cheap: asking for 4097 from 4096
        // allocates 6144.
        size_ = std::max(size, size_ * 3 / 2);
        char* new_bytes = new char[size_];
        std::memcpy(new_bytes, bytes_ + start_, len);
        delete[] bytes_;
        bytes_ = new_bytes;
    } else {
        std::memmove(bytes_, bytes_ + start_, len);
    }
    start_ = 0;
    end_ = len;
    // Both branches can move the data, so pointers taken from Data() or ReserveWriteBuffer before
    // this are stale.
    ++version_;
}

bool ByteBuffer::Consume(size_t size)
{
    if (size > Length()) return false;
    start_ += size;
    return true;
}

}  // namespace talk_base
