// Framed reading of the daemon's binary protocols: a stream handler that
// reads one 20-byte header, then the rest of the message it announces, hands
// each whole message to OnReceive and starts the next one.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/lock.h"
#include "base/logger/flogger.h"
#include "netlibs/kwstream/framing.h"
#include "netlibs/kwstream/ibasestream.h"
#include "netlibs/kwstream/message_separation.h"

template <class Head = _ZOVO_MSG_HEAD, unsigned long kOrder = 1ul, class L = unsigned long>
class CBinaryHandler : public IBaseStream::IBaseHandler,
                       public CMessageSeparation_T<Head, IBuffer*, kOrder, L, bool> {
public:
    // How much the message buffer may grow per read step.
    static constexpr uint64_t kDefaultGrowth = 0x100000;

    CBinaryHandler() = default;

    using IBaseStream::IBaseHandler::Handle;
    bool Handle(IBaseStream* stream, IBaseStream::NotifyType type, IBuffer* buf, unsigned long number) override
    {
        CAutoLockEx<CSingleEntrance> entrance(m_entrance);
        switch (type) {
        case IBaseStream::NotifyType_Connected:
            OnConnect();
            ReadWhileIdle(stream);
            break;
        case IBaseStream::NotifyType_Disconnected:
            OnDisconnect(static_cast<uint32_t>(number));
            break;
        case IBaseStream::NotifyType_ReadDone:
            OnReadDone(stream, buf);
            break;
        case IBaseStream::NotifyType_WriteDone:
            OnSendOk(buf);
            break;
        default:
            break;
        }
        return true;
    }

    // One whole message, header included. The default dispatches it by type.
    virtual bool OnReceive(IBuffer* buf)
    {
        return this->SeparationMessage(buf->GetPointer(), static_cast<L>(buf->GetSize()), buf);
    }
    virtual bool OnSendOk(IBuffer*) { return true; }
    virtual void OnDisconnect(uint32_t code) { (void)code; }
    virtual void OnConnect() {}
    virtual void StopRead(bool stop) { m_bStopRead.store(stop); }
    virtual void SetChecked(bool checked) { m_bChecked.store(checked); }

    // Starts reading the next message unless one is being read already.
    bool ReadWhileIdle(IBaseStream* stream)
    {
        if (!stream || !stream->IsConnect() || m_bStopRead.load()) return false;
        if (m_reading.exchange(1) == 1) return false;
        m_bHeader = true;
        if (stream->Read(nullptr, Head::kSize, IBaseStream::kNoTimeout) < 0) m_reading.store(0);
        return true;
    }

    void SetGrowth(uint64_t growth) { m_growth = growth ? growth : kDefaultGrowth; }
    // Messages whose total length is above this close the stream.
    void SetMaxMessageLength(uint64_t bytes) { m_maxLength = bytes < Head::kSize ? Head::kSize : bytes; }
    uint64_t GetMaxMessageLength() const { return m_maxLength; }

protected:
    void OnReadDone(IBaseStream* stream, IBuffer* buf)
    {
        if (!buf || !stream) return;
        const uint64_t used = buf->GetSize();
        const bool in_header = m_bHeader;
        if (used >= Head::kSize) m_bHeader = false;
        kwstream::FrameStep step = kwstream::NextFrameStep<Head>(buf->GetPointer(), used, buf->GetBufferSize(),
                                                                 m_bChecked.load(), m_maxLength, m_growth);
        switch (step.kind) {
        case kwstream::FrameStep::kDisconnect:
            Broke(stream, buf, step.why, in_header);
            return;
        case kwstream::FrameStep::kReadMore:
            if (step.grow_to > buf->GetBufferSize() && !buf->Realloc(step.grow_to)) {
                LOG_ERROR("[BinaryHandler] no memory for a message of %u bytes from %s",
                          Head::TotalLength(buf->GetPointer()), stream->GetPeerName().c_str());
                m_reading.store(0);
                stream->Disconnect(0xC000);
                return;
            }
            if (stream->Read(buf, step.read, IBaseStream::kNoTimeout) < 0) m_reading.store(0);
            return;
        case kwstream::FrameStep::kComplete:
            m_reading.store(0);
            OnReceive(buf);
            ReadWhileIdle(stream);
            return;
        }
    }

    void Broke(IBaseStream* stream, IBuffer* buf, kwstream::FrameStep::Why why, bool in_header)
    {
        const char* peer_text = "";
        std::string peer = stream->GetPeerName();
        peer_text = peer.c_str();
        switch (why) {
        case kwstream::FrameStep::kShort:
            LOG_ERROR("[BinaryHandler] GetSize < sizeof(_MSG_HEAD) at %d", 113);
            break;
        case kwstream::FrameStep::kBadHeader:
            LOG_DEBUG("[BinaryHandler] check version fail or check flag fail @ %d", in_header ? 142 : 169);
            LOG_ERROR("[BinaryHandler] header check failed, framing lost; disconnect %s", peer_text);
            break;
        case kwstream::FrameStep::kLengthBelowHeader:
            LOG_ERROR("[BinaryHandler] total length %u below the header size; disconnect %s",
                      Head::TotalLength(buf->GetPointer()), peer_text);
            break;
        case kwstream::FrameStep::kTooLong:
            LOG_ERROR("[BinaryHandler] total length %u above the limit %llu; disconnect %s",
                      Head::TotalLength(buf->GetPointer()), static_cast<unsigned long long>(m_maxLength),
                      peer_text);
            break;
        default:
            break;
        }
        m_reading.store(0);
        stream->Disconnect(kwstream::kFramingError);
    }

    std::atomic<uint32_t> m_reading{0};
    CSingleEntrance m_entrance;
    bool m_bHeader = false;
    std::atomic<bool> m_bStopRead{false};
    std::atomic<bool> m_bChecked{false};
    uint64_t m_growth = kDefaultGrowth;
    uint64_t m_maxLength = kwstream::GetDefaultMaxMessageLength();
};
