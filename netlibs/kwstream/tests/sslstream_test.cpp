/*
 * Drives the TLS stream over a pair of joined in-memory pipes with a TLS server on the far end, so
 * no socket or reactor is involved. Start places the server, stacks TLS on the near pipe and
 * connects. Results are asserted right after each call, because data and notifications travel
 * through both ends before the call returns. The recorder keeps the notifications in order, while
 * the server's received bytes and record count and the near pipe's last code show what really went
 * over the wire.
 */
#include "netlibs/kwstream/sslstream.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "netlibs/kwstream/tests/log_file.h"
#include "netlibs/kwstream/tests/mem_tls_server.h"
#include "netlibs/kwstream/tests/pipe_stream.h"
#include "netlibs/kwstream/tests/test_data.h"
#include "netlibs/kwstream/tests/test_pki.h"

namespace {

// The bytes are copied because a later read step may append to the same buffer, and the event
// would then no longer show what was there when it fired.
struct Event {
    IBaseStream::NotifyType type;
    unsigned long n;
    std::string bytes;  // the buffer's content at the time
};

class SslRecorder : public IBaseStream::IBaseHandler {
public:
    using IBaseHandler::Handle;
    // A notification without a buffer is stored with empty bytes. There is no lock, so this
    // recorder suits only deliveries made on the test's own thread.
    bool Handle(IBaseStream*, IBaseStream::NotifyType type, IBuffer* buf, unsigned long n) override
    {
        events.push_back({type, n, buf ? std::string(buf->GetPointer(), buf->GetSize()) : std::string()});
        return true;
    }
    int Count(IBaseStream::NotifyType t) const
    {
        int c = 0;
        for (const auto& e : events) c += e.type == t;
        return c;
    }
    std::vector<Event> Of(IBaseStream::NotifyType t) const
    {
        std::vector<Event> v;
        for (const auto& e : events)
            if (e.type == t) v.push_back(e);
        return v;
    }
    std::vector<Event> events;
};

class SslStream : public ::testing::Test {
protected:
    void SetUp() override
    {
        CSSLctx::SetCAFile(ca.CAFile());
        CSSLctx::SetAuthMode(true);
        // The ends must be joined before Start, since the handshake bytes cross from one to the
        // other as soon as the near end connects.
        zvtest::PipeStream::Join(*near_, *far_);
    }
    void TearDown() override
    {
        CSSLctx::SetAuthMode(true);
        CSSLctx::SetCAFile("");
    }
    // Stacks TLS on the near end, puts a server on the far end, connects.
    void Start(const zvtest::KeyAndCert& leaf, const char* name, bool echo = false)
    {
        // The order matters: Connect at the end runs the whole handshake before it returns, so the
        // server, the host name and the handler must be in place by then. A handler set later
        // would miss the Connected notification.
        server = std::make_unique<zvtest::MemTlsServer>(*far_, leaf, echo);
        tls = StreamDecorator<CSSLStream>(near_.get());
        ASSERT_NE(tls, nullptr);
        tls->SetHostName(name);
        tls->Handler(&rec);
        near_->Connect();
    }
    CRefObj<IBuffer> Buf(uint64_t cap) { return CSSLStream::s_bufAlloc->GetFreeBuffer(cap); }

    zvtest::TestCA ca;
    CRefObj<zvtest::PipeStream> near_{new zvtest::PipeStream()};
    CRefObj<zvtest::PipeStream> far_{new zvtest::PipeStream()};
    std::unique_ptr<zvtest::MemTlsServer> server;
    CSSLStream* tls = nullptr;
    SslRecorder rec;
};

TEST_F(SslStream, OneConnectedNotificationAfterTheHandshakeWithSni)
{
    auto leaf = ca.Issue("server", "DNS:relay.example.test");
    Start(leaf, "relay.example.test");
    EXPECT_TRUE(server->handshaken());
    EXPECT_EQ(rec.Count(IBaseStream::NotifyType_Connected), 1);
    EXPECT_TRUE(tls->IsConnect());
    EXPECT_TRUE(tls->HadConnected());
    EXPECT_EQ(server->server_name(), "relay.example.test");
}

TEST_F(SslStream, RequestsBeforeTheHandshakeAreRefused)
{
    tls = StreamDecorator<CSSLStream>(near_.get());
    tls->Handler(&rec);
    CRefObj<IBuffer> b = Buf(10);
    // Refusal is told by the return value alone. Even a write of zero bytes gets -1, and no
    // notification follows.
    EXPECT_EQ(tls->Read(b.get(), 10, IBaseStream::kNoTimeout), -1);
    EXPECT_EQ(tls->Peek(b.get(), 10, IBaseStream::kNoTimeout), -1);
    EXPECT_EQ(tls->Write(b.get(), 0, IBaseStream::kNoTimeout), -1);
    EXPECT_FALSE(tls->IsConnect());
    EXPECT_TRUE(rec.events.empty());
}

TEST_F(SslStream, ReadSmallerThanWhatArrivedLeavesTheRestForTheNextRead)
{
    auto leaf = ca.Issue("server", "DNS:localhost");
    Start(leaf, "localhost");
    server->Send(std::string(150, 'a'));
    CRefObj<IBuffer> b = Buf(100);
    // All 150 bytes are there already, so the read completes inside this call with one step of 100
    // and one completion of 100. The 50 left over then serve the second read without anything more
    // from the server.
    EXPECT_EQ(tls->Read(b.get(), 100, IBaseStream::kNoTimeout), 1);
    auto steps = rec.Of(IBaseStream::NotifyType_ReadStep);
    auto done = rec.Of(IBaseStream::NotifyType_ReadDone);
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_EQ(steps[0].n, 100u);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].n, 100u);
    CRefObj<IBuffer> c = Buf(50);
    tls->Read(c.get(), 50, IBaseStream::kNoTimeout);
    EXPECT_EQ(rec.Count(IBaseStream::NotifyType_ReadDone), 2);
    EXPECT_EQ(std::string(c->GetPointer(), c->GetSize()), std::string(50, 'a'));
}

TEST_F(SslStream, ReadLargerThanWhatArrivedCompletesWhenTheRestComes)
{
    auto leaf = ca.Issue("server", "DNS:localhost");
    Start(leaf, "localhost");
    CRefObj<IBuffer> b = Buf(100);
    // This read stays queued. The first 30 bytes give a step but no completion; the next 70 fill
    // the buffer. A step's n counts the bytes just added (30, then 70), while ReadDone's n is the
    // total, 100.
    tls->Read(b.get(), 100, IBaseStream::kNoTimeout);
    server->Send(std::string(30, 'x'));
    auto steps = rec.Of(IBaseStream::NotifyType_ReadStep);
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_EQ(steps[0].n, 30u);
    EXPECT_EQ(rec.Count(IBaseStream::NotifyType_ReadDone), 0);
    server->Send(std::string(70, 'y'));
    steps = rec.Of(IBaseStream::NotifyType_ReadStep);
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(steps[1].n, 70u);
    auto done = rec.Of(IBaseStream::NotifyType_ReadDone);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].n, 100u);
    EXPECT_EQ(done[0].bytes, std::string(30, 'x') + std::string(70, 'y'));
}

TEST_F(SslStream, PeekThenReadGiveTheSameBytes)
{
    auto leaf = ca.Issue("server", "DNS:localhost");
    Start(leaf, "localhost");
    CRefObj<IBuffer> p = Buf(64);
    // Unlike a read, a peek completes with whatever is there: 10 bytes are enough although 64 were
    // asked for. It takes nothing away, so the read that follows gets the same 10 bytes.
    tls->Peek(p.get(), 64, IBaseStream::kNoTimeout);
    EXPECT_EQ(rec.Count(IBaseStream::NotifyType_PeekDone), 0);  // nothing decrypted yet: stays queued
    server->Send("hello peek");
    auto peeks = rec.Of(IBaseStream::NotifyType_PeekDone);
    ASSERT_EQ(peeks.size(), 1u);
    EXPECT_EQ(peeks[0].bytes, "hello peek");
    CRefObj<IBuffer> r = Buf(10);
    tls->Read(r.get(), 10, IBaseStream::kNoTimeout);
    EXPECT_EQ(std::string(r->GetPointer(), r->GetSize()), "hello peek");
}

TEST_F(SslStream, WriteCompletesAndEchoesBackWhole)
{
    auto leaf = ca.Issue("server", "DNS:localhost");
    Start(leaf, "localhost", true);
    std::string data(64 * 1024, '\0');
    // As 13 is odd, the values repeat only after 256 bytes, so a lost or shifted piece shows up
    // unless its length is a multiple of 256.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 13);
    CRefObj<IBuffer> in = Buf(data.size());
    // The read is queued before the write because the echo comes back while Write is still
    // running. At 64 KiB the data needs at least four TLS records, so the read is filled in
    // several steps.
    tls->Read(in.get(), data.size(), IBaseStream::kNoTimeout);
    CRefObj<IBuffer> out = cpy2buf(data.data(), data.size());
    EXPECT_EQ(tls->Write(out.get(), data.size(), IBaseStream::kNoTimeout), 1);
    auto wd = rec.Of(IBaseStream::NotifyType_WriteDone);
    ASSERT_EQ(wd.size(), 1u);
    EXPECT_EQ(wd[0].n, data.size());
    ASSERT_EQ(rec.Count(IBaseStream::NotifyType_ReadDone), 1);
    EXPECT_TRUE(std::string(in->GetPointer(), in->GetSize()) == data);
}

TEST_F(SslStream, UntrustedChainDisconnectsWithCertificateCodeAndNeverConnects)
{
    zvtest::TestCA other("someone else's root");
    auto leaf = other.Issue("server", "DNS:localhost");
    Start(leaf, "localhost");
    EXPECT_EQ(rec.Count(IBaseStream::NotifyType_Connected), 0);
    auto d = rec.Of(IBaseStream::NotifyType_Disconnected);
    // The failure is reported once, with the certificate code carried in n, and without a
    // Connected before it.
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].n, 0xE033u);
}

TEST_F(SslStream, WrongHostNameIsRefused)
{
    auto leaf = ca.Issue("server", "DNS:other.example.test");
    Start(leaf, "relay.example.test");
    EXPECT_EQ(rec.Count(IBaseStream::NotifyType_Connected), 0);
    // A name mismatch ends with the same code as an untrusted root, here read from the inner pipe
    // instead of the notification.
    EXPECT_EQ(near_->last_code(), 0xE033u);
}

TEST_F(SslStream, ChecksOffConnectsAndLogsTheWarning)
{
    // The log capture has to exist before Start, where the warning is written. TearDown turns the
    // checks on again for the next test.
    zvtest::ScopedLogFile log;
    CSSLctx::SetAuthMode(false);
    zvtest::TestCA other("someone else's root");
    auto leaf = other.Issue("server", "DNS:elsewhere.test");
    Start(leaf, "relay.example.test");
    EXPECT_EQ(rec.Count(IBaseStream::NotifyType_Connected), 1);
    EXPECT_EQ(log.Count("[CSSLStream] certificate checks are off"), 1u);
}

TEST_F(SslStream, EmptyServerNameSendsNoSni)
{
    // Checks must be off here: with them on, the same Start call ends in a disconnect, as the next
    // test shows.
    CSSLctx::SetAuthMode(false);
    auto leaf = ca.Issue("server", "DNS:localhost");
    Start(leaf, "");
    EXPECT_EQ(rec.Count(IBaseStream::NotifyType_Connected), 1);
    EXPECT_FALSE(server->got_sni());
}

TEST_F(SslStream, EmptyServerNameWithChecksOnIsRefused)
{
    auto leaf = ca.Issue("server", "DNS:localhost");
    Start(leaf, "");
    EXPECT_EQ(rec.Count(IBaseStream::NotifyType_Connected), 0);
    EXPECT_EQ(near_->last_code(), 0xE033u);
}

TEST_F(SslStream, CloseMarkerSendsTheDataThenCloses)
{
    auto leaf = ca.Issue("server", "DNS:localhost");
    Start(leaf, "localhost");
    CRefObj<IBuffer> out = cpy2buf("bye", 3);
    tls->Write(out.get(), 3, IBaseStream::kNoTimeout);
    // A null buffer of length 0 is the close marker. It takes its place behind the earlier write,
    // so the three bytes reach the server before the inner stream is closed with 0xC000.
    tls->Write(static_cast<IBuffer*>(nullptr), 0, IBaseStream::kNoTimeout);
    EXPECT_EQ(server->received(), "bye");
    EXPECT_EQ(near_->last_code(), 0xC000u);
}

TEST_F(SslStream, ModeChangeAppliesToTheNextConnectionOnly)
{
    auto leaf = ca.Issue("server", "DNS:localhost");
    Start(leaf, "localhost", true);
    // The mode changes while the session is up, and the round trip below shows that the live
    // connection goes on working.
    CSSLctx::SetAuthMode(false);
    CRefObj<IBuffer> in = Buf(2);
    tls->Read(in.get(), 2, IBaseStream::kNoTimeout);
    CRefObj<IBuffer> out = cpy2buf("ok", 2);
    tls->Write(out.get(), 2, IBaseStream::kNoTimeout);
    EXPECT_EQ(std::string(in->GetPointer(), in->GetSize()), "ok");
}

// Ciphertext that comes while nothing is asked for is not taken without
// bound: the inner stream keeps the rest until reads come, and those then get
// every byte in order, whatever their sizes.
TEST_F(SslStream, DataSentBeforeAnyReadWaitsBelowAndThenArrivesWholeInMixedReads)
{
    auto leaf = ca.Issue("server", "DNS:localhost");
    Start(leaf, "localhost");
    const std::string data = zvtest::Pattern(3 << 20, 21);
    server->Send(data, 192);
    // With no read asked for, the TLS stream stops posting reads on the inner pipe. Of the 3 MiB
    // sent, more than 1 MiB of ciphertext is still waiting there, which is how the sender is held
    // back.
    EXPECT_EQ(near_->pending_reads(), 0u);
    EXPECT_GT(near_->inbound().size(), 1u << 20);
    std::mt19937 rng(5);
    std::string got;
    std::vector<CRefObj<IBuffer>> bufs;
    for (int i = 0; i < 100000 && got.size() < data.size(); ++i) {
        uint64_t n = zvtest::MixedSize(rng);
        // The last read is cut to what remains; a longer one would stay queued for bytes that
        // never come, and the size check below would fail.
        n = std::min<uint64_t>(n, data.size() - got.size());
        CRefObj<IBuffer> b = Buf(n);
        ASSERT_EQ(tls->Read(b.get(), n, IBaseStream::kNoTimeout), 1);
        // A full buffer right after Read means that the call itself fetched and decrypted more
        // from the inner pipe when the decrypted bytes ran short.
        ASSERT_EQ(b->GetSize(), n) << "read " << i << " did not complete";
        got.append(b->GetPointer(), b->GetSize());
    }
    EXPECT_TRUE(got == data);
    EXPECT_EQ(near_->last_code(), 0u);
}

TEST_F(SslStream, WritesOfMixedSizesUpToSeveralMiBArriveWholeAndCompleteOnce)
{
    auto leaf = ca.Issue("server", "DNS:localhost");
    Start(leaf, "localhost");
    const std::string data = zvtest::Pattern(9 << 20, 22);
    std::mt19937 rng(6);
    size_t writes = 0;
    for (size_t off = 0; off < data.size(); ++writes) {
        // About one write in eight is 3 MiB, which takes at least 192 records of 16 KiB, so long
        // writes are mixed with short ones on one connection.
        size_t n = rng() % 8 == 0 ? (3 << 20) : zvtest::MixedSize(rng);
        n = std::min(n, data.size() - off);
        CRefObj<IBuffer> b = cpy2buf(data.data() + off, n);
        ASSERT_EQ(tls->Write(b.get(), n, IBaseStream::kNoTimeout), 1);
        off += n;
    }
    EXPECT_TRUE(server->received() == data);
    auto wd = rec.Of(IBaseStream::NotifyType_WriteDone);
    // Completions count writes, not records: a write split over many records still reports once.
    EXPECT_EQ(wd.size(), writes);
}

// Writes queued together (one vectored request, or behind a write still on
// its way) leave in records of up to 16 KiB; each still completes on its own.
TEST_F(SslStream, QueuedShortWritesShareRecordsOfUpTo16KiB)
{
    // A write that fits in a record is not split to fill one up: 12 x 1300 = 15600 fits in 16384
    // but a 13th would make 16900, so 40 writes go as 12, 12, 12 and 4. Each 20000 goes as 16384 +
    // 3616; if the tails were shared, 40000 bytes would need only 3 records.
    struct Case {
        size_t writes, size;
        int records;
    } cases[] = {
        {10, 100, 1},    // all in one record
        {40, 1300, 4},   // 12 per record: 52000 bytes in 4
        {3, 16384, 3},   // full records stay alone
        {2, 20000, 4},   // longer than a record: each alone, in two
    };
    auto leaf = ca.Issue("server", "DNS:localhost");
    Start(leaf, "localhost");
    // The cases share one connection, so the server's record count, its received bytes and the
    // WriteDone events all add up. Each case is judged by the difference from the one before.
    int records = 0;
    std::string all;
    size_t done = 0;
    for (const Case& c : cases) {
        // bufs holds raw pointers, so these references keep the buffers alive through the vectored
        // write.
        std::vector<CRefObj<IBuffer>> keep;
        std::vector<IBaseStream::_WRITE_BUF> bufs;
        for (size_t i = 0; i < c.writes; ++i) {
            const std::string d = zvtest::Pattern(c.size, static_cast<uint32_t>(i + c.size));
            all += d;
            keep.push_back(cpy2buf(d.data(), d.size()));
            bufs.push_back({keep.back().get(), d.size()});
        }
        ASSERT_EQ(tls->Write(bufs.data(), static_cast<uint32_t>(bufs.size()), IBaseStream::kNoTimeout), 1);
        EXPECT_TRUE(server->received() == all) << c.writes << "x" << c.size;
        EXPECT_EQ(server->records() - records, c.records) << c.writes << "x" << c.size;
        records = server->records();
        auto wd = rec.Of(IBaseStream::NotifyType_WriteDone);
        ASSERT_EQ(wd.size(), done + c.writes);
        // Each write reports its own length, even when it shared a record with others.
        for (size_t i = 0; i < c.writes; ++i) EXPECT_EQ(wd[done + i].n, c.size);
        done += c.writes;
    }
}

TEST_F(SslStream, AWriteAloneLeavesAtOnceWithoutWaitingForCompany)
{
    auto leaf = ca.Issue("server", "DNS:localhost");
    Start(leaf, "localhost");
    for (int i = 0; i < 3; ++i) {
        const std::string d = zvtest::Pattern(60, static_cast<uint32_t>(i));
        CRefObj<IBuffer> b = cpy2buf(d.data(), d.size());
        ASSERT_EQ(tls->Write(b.get(), d.size(), IBaseStream::kNoTimeout), 1);
        // Totals of 60, 120 and 180 bytes in 1, 2 and 3 records show that a lone short write is
        // not held back to be joined with the next.
        EXPECT_EQ(server->received().size(), 60u * (i + 1));
        EXPECT_EQ(server->records(), i + 1);
    }
}

TEST_F(SslStream, CloseMarkerAfterSeveralMiBSendsThemAllThenCloses)
{
    auto leaf = ca.Issue("server", "DNS:localhost");
    Start(leaf, "localhost");
    const std::string data = zvtest::Pattern(2 << 20, 23);
    CRefObj<IBuffer> out = cpy2buf(data.data(), data.size());
    tls->Write(out.get(), data.size(), IBaseStream::kNoTimeout);
    // The marker follows 2 MiB at once; a close that overtook the queued records would cut short
    // what the server received.
    tls->Write(static_cast<IBuffer*>(nullptr), 0, IBaseStream::kNoTimeout);
    EXPECT_TRUE(server->received() == data);
    EXPECT_EQ(near_->last_code(), 0xC000u);
}

}  // namespace
