// The network base's stream family: a fixed-capacity ring buffer (the send and
// receive buffers of the reliable-UDP carriage) and a C-library file stream.
// Readiness changes are posted to the owner thread and emitted there.
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>

#include "netbase/criticalsection.h"
#include "netbase/messagequeue.h"
#include "netbase/sigslot.h"

namespace talk_base {

class Thread;

enum StreamState { SS_CLOSED = 0, SS_OPENING = 1, SS_OPEN = 2 };
enum StreamResult { SR_ERROR = 0, SR_SUCCESS = 1, SR_BLOCK = 2, SR_EOS = 3 };
// The values are separate bits, so one int can carry several events at once: SE_OPEN | SE_READ is
// 3.
enum StreamEvent { SE_OPEN = 1, SE_READ = 2, SE_WRITE = 4, SE_CLOSE = 8 };

struct StreamEventData : public MessageData {
    StreamEventData(int ev, int er) : events(ev), error(er) {}
    int events;
    int error;
};

// Base of the streams, and itself a MessageHandler so that posted events can come back to it
// through OnMessage. Only GetState, Read, Write and Close must be overridden. The other operations
// have defaults that mostly report "not supported", so a subclass overrides just what it can do.
class StreamInterface : public MessageHandler {
public:
    enum { MSG_POST_EVENT = 0xF1F1 };

    void OnMessage(Message* msg) override;
    ~StreamInterface() override = default;

    virtual StreamState GetState() const = 0;
    virtual StreamResult Read(void* buffer, size_t buffer_len, size_t* read, int* error) = 0;
    virtual StreamResult Write(const void* data, size_t data_len, size_t* written, int* error) = 0;
    virtual void Close() = 0;

    // The default returns null and leaves *data_len unwritten, so a caller must test the pointer
    // before it uses the length.
    virtual const void* GetReadData(size_t* data_len)
    {
        (void)data_len;
        return nullptr;
    }
    virtual void ConsumeReadData(size_t used) { (void)used; }
    virtual void* GetWriteBuffer(size_t* buf_len)
    {
        (void)buf_len;
        return nullptr;
    }
    virtual void ConsumeWriteBuffer(size_t used) { (void)used; }
    virtual bool SetPosition(size_t position)
    {
        (void)position;
        return false;
    }
    virtual bool GetPosition(size_t* position) const
    {
        (void)position;
        return false;
    }
    // On false the default has not written *size; the same holds for the other bool getters here.
    virtual bool GetSize(size_t* size) const
    {
        (void)size;
        return false;
    }
    virtual bool GetAvailable(size_t* size) const
    {
        (void)size;
        return false;
    }
    virtual bool GetWriteRemaining(size_t* size) const
    {
        (void)size;
        return false;
    }
    virtual bool Flush() { return false; }
    // Unlike its neighbours this default returns true, so success does not prove that space was
    // reserved.
    virtual bool ReserveSize(size_t size)
    {
        (void)size;
        return true;
    }

    // Posts the events to the thread; nothing without a thread.
    void PostEvent(Thread* t, int events, int err);

    sigslot::signal3<StreamInterface*, int, int> SignalStreamEvent;

protected:
    StreamInterface() = default;
};

// Keeps the base's defaults for SetPosition, GetPosition, GetSize, GetAvailable, Flush and
// ReserveSize. ReserveSize therefore returns true here without touching the buffer; SetCapacity is
// the separate call for its size.
class FifoBuffer : public StreamInterface {
public:
    explicit FifoBuffer(size_t length);
    ~FifoBuffer() override;

    bool GetBuffered(size_t* data_len) const;
    bool SetCapacity(size_t length);

    // Reads without consuming, from `offset` bytes after the read position.
    StreamResult ReadOffset(void* buffer, size_t bytes, size_t offset, size_t* bytes_read);
    // Writes without committing, from `offset` bytes after the write position;
    // ConsumeWriteBuffer commits.
    StreamResult WriteOffset(const void* buffer, size_t bytes, size_t offset, size_t* bytes_written);

    StreamState GetState() const override;
    StreamResult Read(void* buffer, size_t bytes, size_t* bytes_read, int* error) override;
    StreamResult Write(const void* buffer, size_t bytes, size_t* bytes_written, int* error) override;
    void Close() override;
    const void* GetReadData(size_t* data_len) override;
    void ConsumeReadData(size_t used) override;
    void* GetWriteBuffer(size_t* buf_len) override;
    void ConsumeWriteBuffer(size_t used) override;
    bool GetWriteRemaining(size_t* size) const override;

private:
    StreamResult ReadOffsetLocked(void* buffer, size_t bytes, size_t offset, size_t* bytes_read);
    StreamResult WriteOffsetLocked(const void* buffer, size_t bytes, size_t offset, size_t* bytes_written);

    StreamState state_;
    std::unique_ptr<char[]> buffer_;
    size_t buffer_length_;
    size_t data_length_;
    // No write position is stored, so it has to be derived from this field and data_length_,
    // modulo buffer_length_. In a ring of 8 bytes with 4 unread from position 6, the next byte
    // goes to (6 + 4) % 8 = 2.
    size_t read_position_;
    Thread* owner_;
    // Mutable so that const methods such as GetBuffered can take the lock too.
    mutable CriticalSection crit_;
};

// Does not override the direct buffer calls, so GetReadData and GetWriteBuffer return null here
// and callers must go through Read and Write.
class FileStream : public StreamInterface {
public:
    FileStream();
    ~FileStream() override;

    virtual bool Open(const std::string& filename, const char* mode, int* error);
    virtual bool OpenShare(const std::string& filename, const char* mode, int shflag, int* error);
    virtual bool DisableBuffering();

    StreamState GetState() const override;
    StreamResult Read(void* buffer, size_t buffer_len, size_t* read, int* error) override;
    StreamResult Write(const void* data, size_t data_len, size_t* written, int* error) override;
    void Close() override;
    bool SetPosition(size_t position) override;
    bool GetPosition(size_t* position) const override;
    bool GetSize(size_t* size) const override;
    bool GetAvailable(size_t* size) const override;
    bool ReserveSize(size_t size) override;
    bool Flush() override;

protected:
    // Virtual so that a subclass can close its handle in another way. While ~FileStream runs, a
    // virtual call reaches this class's version, so a subclass that overrides it must close in its
    // own destructor.
    virtual void DoClose();

    FILE* file_;

private:
    bool no_buffering_;
};

}  // namespace talk_base
