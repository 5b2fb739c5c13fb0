// Framed reading of the daemon's binary protocols: a stream handler that
// reads one 20-byte header, then the rest of the message it announces, hands
// each whole message to OnReceive and starts the next one. In block mode
// (SetBlockRead) it reads whatever the stream has, up to a large block, and
// cuts every whole message out of the bytes present before the next read;
// each message reaches OnReceive as a view into the block (no copy), valid
// beyond the call only for a handler that keeps a reference to it. A message
// larger than the block is read on its own, as in the classic mode.
#pragma once

#include <atomic>
#include <cstdint>

#include <cstring>

#include "base/burst.h"
#include "base/frame_buffer.h"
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
        case IBaseStream::NotifyType_ReadStep:
            if (m_block && buf == m_block.get()) CutBlock(stream);
            break;
        case IBaseStream::NotifyType_ReadDone:
            if (m_block && buf == m_block.get())
                OnBlockDone(stream);
            else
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
        if (m_blockSize) return ReadBlock(stream, 0);
        m_bHeader = true;
        if (stream->Read(nullptr, Head::kSize, IBaseStream::kNoTimeout) < 0) m_reading.store(0);
        return true;
    }

    void SetGrowth(uint64_t growth) { m_growth = growth ? growth : kDefaultGrowth; }
    // Block mode with blocks of `bytes` (0: the classic mode); set before the
    // stream connects.
    void SetBlockRead(uint64_t bytes) { m_blockSize = bytes < Head::kSize ? 0 : bytes; }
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

    // Block mode: asks for the rest of the block behind the `keep` bytes
    // already in it (the start of a message cut by the last read). A block a
    // view handed out may still show is not written again: a new one is made.
    bool ReadBlock(IBaseStream* stream, uint64_t keep)
    {
        CRefObj<CFrameBuffer> block = m_block;
        if (!block || m_blockLent) {
            block = CFrameBuffer::Create(nullptr, 0, static_cast<uint32_t>(m_blockSize));
            if (!block) {
                LOG_ERROR("[BinaryHandler] no memory for a read block of %llu bytes",
                          static_cast<unsigned long long>(m_blockSize));
                m_reading.store(0);
                stream->Disconnect(0xC000);
                return false;
            }
            if (keep) std::memcpy(block->GetPointer(), m_block->GetPointer() + m_cut, keep);
        } else if (keep && m_cut) {
            std::memmove(block->GetPointer(), block->GetPointer() + m_cut, keep);
        }
        block->SetSize(keep);
        m_block = block;
        m_blockLent = false;
        m_cut = 0;
        if (stream->Read(block.get(), block->GetBufferSize() - keep, IBaseStream::kNoTimeout) < 0) m_reading.store(0);
        return true;
    }

    // Every whole message in the block after the last cut goes to OnReceive,
    // all in one burst (the frames they carry reach the virtual interface as
    // one batch).
    void CutBlock(IBaseStream* stream)
    {
        zv::Burst burst;
        CRefObj<CFrameBuffer> block = m_block;
        char* base = block->GetPointer();
        const uint64_t capacity = block->GetBufferSize();
        while (!m_bStopRead.load() && block == m_block) {
            const uint64_t used = block->GetSize();
            if (used - m_cut < Head::kSize) return;
            kwstream::FrameStep step = kwstream::NextFrameStep<Head>(base + m_cut, used - m_cut, capacity - m_cut,
                                                                     m_bChecked.load(), m_maxLength, 0);
            if (step.kind == kwstream::FrameStep::kReadMore) return;
            if (step.kind == kwstream::FrameStep::kDisconnect) {
                CBufferView* v = CBufferView::Reuse(m_view, block.get(), base + m_cut, used - m_cut);
                Broke(stream, v, step.why, true);
                v->Detach();
                return;
            }
            const uint64_t total = Head::TotalLength(base + m_cut);
            CBufferView* v = CBufferView::Reuse(m_view, block.get(), base + m_cut, total);
            m_cut += total;
            OnReceive(v);
            // A view still held elsewhere keeps its bytes: the block is lent.
            m_view->AddRefImpl();
            if (m_view->ReleaseImpl() > 1)
                m_blockLent = true;
            else
                m_view->Detach();
        }
    }

    // The block is full: what is left is the start of a message.
    void OnBlockDone(IBaseStream* stream)
    {
        CutBlock(stream);
        if (!m_block) return;
        const uint64_t keep = m_block->GetSize() - m_cut;
        m_reading.store(0);
        if (m_bStopRead.load() || !stream->IsConnect()) return;
        if (keep >= Head::kSize && Head::TotalLength(m_block->GetPointer() + m_cut) > m_block->GetBufferSize()) {
            // Larger than a block: this one message is read on its own.
            CRefObj<IBuffer> big = cpy2buf(m_block->GetPointer() + m_cut, keep);
            m_cut += keep;
            if (!big) {
                stream->Disconnect(0xC000);
                return;
            }
            m_reading.store(1);
            m_bHeader = false;
            OnReadDone(stream, big.get());
            return;
        }
        m_reading.store(1);
        ReadBlock(stream, keep);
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
    // Block mode: the block, where the next message starts in it, the view
    // messages are handed out in, and whether a kept view still shows it.
    uint64_t m_blockSize = 0;
    CRefObj<CFrameBuffer> m_block;
    uint64_t m_cut = 0;
    CRefObj<CBufferView> m_view;
    bool m_blockLent = false;
};
