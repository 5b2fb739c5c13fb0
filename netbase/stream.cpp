/*
 * Implements two streams, a ring buffer in memory and a wrapper around a stdio file, plus the
 * posting of stream events through a thread's message queue. FifoBuffer keeps its bytes in a
 * circular array described by a read position and a length, and guards both with one lock. When it
 * stops being empty or full it posts an event to the thread that created it, where OnMessage
 * raises the signal. FileStream maps stdio results to stream results and raises no events here.
 */
#include "netbase/stream.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "netbase/thread.h"

namespace talk_base {

// --- StreamInterface --------------------------------------------------------

void StreamInterface::PostEvent(Thread* t, int events, int err)
{
    // Without a thread to deliver it the event is dropped.
    if (!t) return;
    t->Post(this, MSG_POST_EVENT, new StreamEventData(events, err));
}

void StreamInterface::OnMessage(Message* msg)
{
    // The event data was allocated in PostEvent and is freed here once the signal has returned;
    // clearing the pointer keeps the message from referring to freed memory.
    if (msg->message_id != MSG_POST_EVENT) return;
    auto* pe = static_cast<StreamEventData*>(msg->pdata);
    SignalStreamEvent(this, pe->events, pe->error);
    delete msg->pdata;
    msg->pdata = nullptr;
}

// --- FifoBuffer -------------------------------------------------------------

FifoBuffer::FifoBuffer(size_t size)
    : state_(SS_OPEN),
      buffer_(new char[size ? size : 1]),
      buffer_length_(size),
      data_length_(0),
      read_position_(0),
      owner_(Thread::Current())
{
}

FifoBuffer::~FifoBuffer() = default;  // pending events leave the queues with the handler

bool FifoBuffer::GetBuffered(size_t* size) const
{
    CritScope cs(&crit_);
    *size = data_length_;
    return true;
}

bool FifoBuffer::SetCapacity(size_t size)
{
    CritScope cs(&crit_);
    // Shrinking never discards data: a size below the stored length is refused.
    if (data_length_ > size) return false;
    if (size != buffer_length_) {
        std::unique_ptr<char[]> buffer(new char[size ? size : 1]);
        const size_t copy = data_length_;
        // Unrolls the ring to the start of the new array. With length 8, read position 6 and 4
        // bytes stored, 2 come from the end and 2 from the start. Pointers obtained earlier from
        // GetReadData or GetWriteBuffer are invalid afterwards, because the old array is freed.
        const size_t tail_copy = std::min(copy, buffer_length_ - read_position_);
        std::memcpy(buffer.get(), &buffer_[read_position_], tail_copy);
        std::memcpy(buffer.get() + tail_copy, &buffer_[0], copy - tail_copy);
        buffer_ = std::move(buffer);
        buffer_length_ = size;
        read_position_ = 0;
    }
    return true;
}

// Peeks at data past the read position without consuming it.
StreamResult FifoBuffer::ReadOffset(void* buffer, size_t bytes, size_t offset, size_t* bytes_read)
{
    CritScope cs(&crit_);
    return ReadOffsetLocked(buffer, bytes, offset, bytes_read);
}

// Stores bytes beyond the end of the data without making them readable; ConsumeWriteBuffer has to
// count them in afterwards.
StreamResult FifoBuffer::WriteOffset(const void* buffer, size_t bytes, size_t offset, size_t* bytes_written)
{
    CritScope cs(&crit_);
    return WriteOffsetLocked(buffer, bytes, offset, bytes_written);
}

StreamState FifoBuffer::GetState() const
{
    CritScope cs(&crit_);
    return state_;
}

StreamResult FifoBuffer::Read(void* buffer, size_t bytes, size_t* bytes_read, int* error)
{
    (void)error;
    CritScope cs(&crit_);
    // Sampled before the data moves, because SE_WRITE is posted only when a full buffer gains
    // room, not after every read.
    const bool was_writable = data_length_ < buffer_length_;
    size_t copy = 0;
    StreamResult result = ReadOffsetLocked(buffer, bytes, 0, &copy);
    if (result == SR_SUCCESS) {
        // The modulo cannot divide by zero: success means there was data, so the capacity is above
        // 0.
        read_position_ = (read_position_ + copy) % buffer_length_;
        data_length_ -= copy;
        if (bytes_read) *bytes_read = copy;
        if (!was_writable && copy > 0) PostEvent(owner_, SE_WRITE, 0);
    }
    return result;
}

StreamResult FifoBuffer::Write(const void* buffer, size_t bytes, size_t* bytes_written, int* error)
{
    (void)error;
    CritScope cs(&crit_);
    // SE_READ marks the change from empty to non-empty. A reader should therefore read until
    // SR_BLOCK, as further writes to a non-empty buffer post nothing.
    const bool was_readable = data_length_ > 0;
    size_t copy = 0;
    StreamResult result = WriteOffsetLocked(buffer, bytes, 0, &copy);
    if (result == SR_SUCCESS) {
        data_length_ += copy;
        if (bytes_written) *bytes_written = copy;
        if (!was_readable && copy > 0) PostEvent(owner_, SE_READ, 0);
    }
    return result;
}

void FifoBuffer::Close()
{
    CritScope cs(&crit_);
    // Only writing stops. Bytes already stored can still be read, and SR_EOS follows once they are
    // used up.
    state_ = SS_CLOSED;
}

// Gives direct access to the stored bytes up to the end of the array. If the data wraps, the rest
// shows up in a second call after ConsumeReadData. The lock is released on return, so nothing else
// may read or resize while the pointer is in use.
const void* FifoBuffer::GetReadData(size_t* size)
{
    CritScope cs(&crit_);
    *size = (read_position_ + data_length_ <= buffer_length_) ? data_length_ : buffer_length_ - read_position_;
    return &buffer_[read_position_];
}

void FifoBuffer::ConsumeReadData(size_t size)
{
    CritScope cs(&crit_);
    size = std::min(size, data_length_);  // a larger count would corrupt the ring
    const bool was_writable = data_length_ < buffer_length_;
    // A zero-capacity buffer has no positions to wrap, and the test avoids a modulo by zero.
    if (buffer_length_) read_position_ = (read_position_ + size) % buffer_length_;
    data_length_ -= size;
    if (!was_writable && size > 0) PostEvent(owner_, SE_WRITE, 0);
}

void* FifoBuffer::GetWriteBuffer(size_t* size)
{
    CritScope cs(&crit_);
    if (state_ == SS_CLOSED) return nullptr;
    // With nothing stored the position can be rewound, which offers the whole array as one piece.
    if (data_length_ == 0) read_position_ = 0;
    if (buffer_length_ == 0) {
        *size = 0;
        return &buffer_[0];
    }
    // Only the contiguous free part is offered. With length 8, read position 2 and 3 bytes stored,
    // writing starts at 5 with 3 bytes; with read position 5 and 5 stored, it starts at 2, again
    // with 3. In a full buffer both positions coincide and the size is 0.
    const size_t write_position = (read_position_ + data_length_) % buffer_length_;
    *size = (write_position > read_position_ || data_length_ == 0) ? buffer_length_ - write_position
                                                                    : read_position_ - write_position;
    return &buffer_[write_position];
}

// Makes bytes readable that were placed through GetWriteBuffer or WriteOffset. It copies nothing,
// so the count must cover only bytes really written; it is capped at the free space.
void FifoBuffer::ConsumeWriteBuffer(size_t size)
{
    CritScope cs(&crit_);
    size = std::min(size, buffer_length_ - data_length_);
    const bool was_readable = data_length_ > 0;
    data_length_ += size;
    if (!was_readable && size > 0) PostEvent(owner_, SE_READ, 0);
}

bool FifoBuffer::GetWriteRemaining(size_t* size) const
{
    CritScope cs(&crit_);
    *size = buffer_length_ - data_length_;
    return true;
}

// The caller must hold crit_. Nothing is consumed here; Read moves the position itself.
StreamResult FifoBuffer::ReadOffsetLocked(void* buffer, size_t bytes, size_t offset, size_t* bytes_read)
{
    // Also covers a zero-capacity buffer, which never holds data, so the modulo below is not
    // reached with 0.
    if (offset >= data_length_) return state_ != SS_CLOSED ? SR_BLOCK : SR_EOS;
    const size_t available = data_length_ - offset;
    const size_t read_position = (read_position_ + offset) % buffer_length_;
    const size_t copy = std::min(bytes, available);
    // The copy takes at most two pieces. With length 8, read position 6, 5 bytes stored and offset
    // 1, a request for 4 starts at 7: 1 byte from the end, then 3 from the start.
    const size_t tail_copy = std::min(copy, buffer_length_ - read_position);
    char* const p = static_cast<char*>(buffer);
    std::memcpy(p, &buffer_[read_position], tail_copy);
    std::memcpy(p + tail_copy, &buffer_[0], copy - tail_copy);
    if (bytes_read) *bytes_read = copy;
    return SR_SUCCESS;
}

// The caller must hold crit_. The stored length is left as it is, so Write and ConsumeWriteBuffer
// decide when the bytes count.
StreamResult FifoBuffer::WriteOffsetLocked(const void* buffer, size_t bytes, size_t offset, size_t* bytes_written)
{
    if (state_ == SS_CLOSED) return SR_EOS;
    // Returning here keeps the unsigned subtraction below from wrapping around.
    if (data_length_ + offset >= buffer_length_) return SR_BLOCK;
    const size_t available = buffer_length_ - data_length_ - offset;
    const size_t write_position = (read_position_ + data_length_ + offset) % buffer_length_;
    const size_t copy = std::min(bytes, available);
    const size_t tail_copy = std::min(copy, buffer_length_ - write_position);
    const char* const p = static_cast<const char*>(buffer);
    std::memcpy(&buffer_[write_position], p, tail_copy);
    std::memcpy(&buffer_[0], p + tail_copy, copy - tail_copy);
    if (bytes_written) *bytes_written = copy;
    return SR_SUCCESS;
}

// --- FileStream -------------------------------------------------------------

FileStream::FileStream() : file_(nullptr), no_buffering_(false) {}

FileStream::~FileStream()
{
    FileStream::Close();
}

bool FileStream::Open(const std::string& filename, const char* mode, int* error)
{
    // Closes a file that is still open, so reopening does not leak its handle.
    Close();
    file_ = std::fopen(filename.c_str(), mode);
    if (!file_ && error) *error = errno;
    return file_ != nullptr;
}

bool FileStream::OpenShare(const std::string& filename, const char* mode, int shflag, int* error)
{
    (void)shflag;
    return Open(filename, mode, error);
}

bool FileStream::DisableBuffering()
{
    if (!file_) return false;
    no_buffering_ = true;
    // The C library allows setvbuf only before any other operation on the file, so call this right
    // after Open.
    return std::setvbuf(file_, nullptr, _IONBF, 0) == 0;
}

StreamState FileStream::GetState() const
{
    return file_ ? SS_OPEN : SS_CLOSED;
}

StreamResult FileStream::Read(void* buffer, size_t buffer_len, size_t* read, int* error)
{
    if (!file_) return SR_EOS;
    size_t result = std::fread(buffer, 1, buffer_len, file_);
    // A short read still counts as success; the end of the file is reported by the next call,
    // which gets 0 bytes. Asking for 0 bytes succeeds as well.
    if (result == 0 && buffer_len > 0) {
        if (std::feof(file_)) return SR_EOS;
        if (error) *error = errno;
        return SR_ERROR;
    }
    if (read) *read = result;
    return SR_SUCCESS;
}

StreamResult FileStream::Write(const void* data, size_t data_len, size_t* written, int* error)
{
    if (!file_) return SR_EOS;
    size_t result = std::fwrite(data, 1, data_len, file_);
    // A partial write is a success too, so callers have to compare written with data_len.
    if (result == 0 && data_len > 0) {
        if (error) *error = errno;
        return SR_ERROR;
    }
    if (written) *written = result;
    return SR_SUCCESS;
}

void FileStream::Close()
{
    if (file_) {
        DoClose();
        file_ = nullptr;
    }
}

bool FileStream::SetPosition(size_t position)
{
    if (!file_) return false;
    return std::fseek(file_, static_cast<int32_t>(position), SEEK_SET) == 0;
}

bool FileStream::GetPosition(size_t* position) const
{
    if (!file_) return false;
    long result = std::ftell(file_);
    if (result < 0) return false;
    if (position) *position = static_cast<size_t>(result);
    return true;
}

bool FileStream::GetSize(size_t* size) const
{
    if (!file_) return false;
    struct stat st {};
    // fstat sees what has reached the file, not bytes still in the stdio buffer; call Flush first
    // when the size has to include recent writes.
    if (::fstat(::fileno(file_), &st) != 0) return false;
    if (size) *size = static_cast<size_t>(st.st_size);
    return true;
}

bool FileStream::GetAvailable(size_t* size) const
{
    size_t file_size = 0, position = 0;
    if (!GetSize(&file_size) || !GetPosition(&position)) return false;
    // A position past the end gives 0 instead of a wrapped unsigned difference.
    if (size) *size = file_size > position ? file_size - position : 0;
    return true;
}

// Reserves nothing; the file grows as it is written.
bool FileStream::ReserveSize(size_t size)
{
    (void)size;
    return true;
}

bool FileStream::Flush()
{
    if (!file_) return false;
    return std::fflush(file_) == 0;
}

// Needs an open file, which Close checks beforehand; Close also clears the pointer afterwards.
void FileStream::DoClose()
{
    std::fclose(file_);
}

}  // namespace talk_base
