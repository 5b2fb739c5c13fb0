// links: netlibs netbase zbase OpenSSL::SSL OpenSSL::Crypto
// One-way bulk transfer on loopback, the way the relay moves a tunnel's bytes:
// the sender keeps several writes outstanding and the receiver reads without
// pause. Four ways side by side, in this order, so each stack is reported
// next to its baseline measured in the same run:
//   BlockingSockets     plain blocking send/recv loop (baseline of SockStream)
//   SockStream          socket stream to socket stream, each on its own reactor
//   PlainTls            SSL_write/SSL_read over blocking sockets, same cipher
//                       suite as the TLS stream gets (baseline of TlsStream*)
//   TlsStreamSend/Recv  the TLS stream over the socket stream on a reactor,
//                       sending to / receiving from a blocking OpenSSL peer
// Each iteration moves kVolume bytes; eight iterations make 256 MiB. Counters:
// MB_per_s (decimal MB), cpu_ns_per_KiB (CPU of the whole process, both ends,
// per KiB moved) and vs_base (this MB/s over the baseline's of the same size).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/logger/flogger.h"
#include "bench/bench_sockets.h"
#include "netlibs/kwstream/sockacceptor.h"
#include "netlibs/kwstream/sockconnector.h"
#include "netlibs/kwstream/sslstream.h"
#include "netlibs/kwstream/streamdecorator.h"
#include "netlibs/kwstream/tests/test_pki.h"
#include "netlibs/kwstream/tests/tls_test_server.h"
#include "netlibs/reactor/reactor.h"

namespace {

using namespace std::chrono_literals;

constexpr uint64_t kVolume = 32ull << 20;  // bytes per iteration
constexpr int kIterations = 8;             // 256 MiB per benchmark
constexpr int kOutstanding = 4;            // writes (and reads) in flight
constexpr auto kStall = 20s;               // a transfer that takes longer failed

double cpu_seconds()
{
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// MB/s of the baselines, by name and write size, for the ratio counters.
std::map<std::string, double>& baselines()
{
    static std::map<std::string, double> m;
    return m;
}

// Times each iteration from its first write to the receiver's last byte and
// sets the counters at the end.
class Meter {
public:
    explicit Meter(benchmark::State& state) : state_(state) {}
    void Start()
    {
        wall0_ = std::chrono::steady_clock::now();
        cpu0_ = cpu_seconds();
    }
    void Stop()
    {
        double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0_).count();
        state_.SetIterationTime(wall);
        wall_ += wall;
        cpu_ += cpu_seconds() - cpu0_;
        bytes_ += kVolume;
    }
    // `name` records this result as a baseline; `base` reports the ratio to one.
    void Finish(const char* name, const char* base)
    {
        if (bytes_ == 0 || wall_ <= 0) return;
        state_.SetBytesProcessed(static_cast<int64_t>(bytes_));
        double mbps = static_cast<double>(bytes_) / 1e6 / wall_;
        state_.counters["MB_per_s"] = mbps;
        state_.counters["cpu_ns_per_KiB"] = cpu_ * 1e9 / (static_cast<double>(bytes_) / 1024.0);
        std::string size = "/" + std::to_string(state_.range(0));
        if (name) baselines()[name + size] = mbps;
        if (base) {
            auto it = baselines().find(base + size);
            if (it != baselines().end() && it->second > 0) state_.counters["vs_base"] = mbps / it->second;
        }
    }

private:
    benchmark::State& state_;
    std::chrono::steady_clock::time_point wall0_;
    double cpu0_ = 0;
    double wall_ = 0;
    double cpu_ = 0;
    uint64_t bytes_ = 0;
};

// Bytes seen by a receiver on another thread, and a wait for a total.
class Progress {
public:
    void Add(uint64_t n)
    {
        std::lock_guard<std::mutex> l(mu_);
        total_ += n;
        if (total_ >= target_) cv_.notify_all();
    }
    void Fail()
    {
        std::lock_guard<std::mutex> l(mu_);
        failed_ = true;
        cv_.notify_all();
    }
    // Waits until `total` bytes have come since the start.
    bool WaitTotal(uint64_t total)
    {
        std::unique_lock<std::mutex> l(mu_);
        target_ = total;
        return cv_.wait_for(l, kStall, [&] { return total_ >= total || failed_; }) && total_ >= total;
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    uint64_t total_ = 0;
    uint64_t target_ = ~uint64_t{0};
    bool failed_ = false;
};

// A connected pair of blocking loopback TCP sockets.
struct SocketPair {
    SocketPair()
    {
        int l = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(l, 1) != 0 ||
            ::getsockname(l, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
            ::close(l);
            return;
        }
        sender = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::connect(sender, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
            receiver = ::accept4(l, nullptr, nullptr, SOCK_CLOEXEC);
        ::close(l);
        // As the connector and the test server set their sockets.
        int one = 1;
        ::setsockopt(sender, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        ::setsockopt(receiver, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    ~SocketPair()
    {
        if (sender >= 0) ::close(sender);
        if (receiver >= 0) ::close(receiver);
    }
    bool ok() const { return sender >= 0 && receiver >= 0; }
    int sender = -1;
    int receiver = -1;
};

// Runs the iterations: `send` sends one volume, or starts sending it; an
// iteration ends when the receiver has had it all.
void Transfer(benchmark::State& state, Progress& got, const std::function<bool()>& send, const char* name,
              const char* base)
{
    Meter meter(state);
    uint64_t total = 0;
    for (auto _ : state) {
        meter.Start();
        bool ok = send();
        total += kVolume;
        if (!ok || !got.WaitTotal(total)) {
            state.SkipWithError("transfer failed");
            break;
        }
        meter.Stop();
    }
    meter.Finish(name, base);
}

// ---- (a) blocking sockets ------------------------------------------------

void BM_BulkBlockingSockets(benchmark::State& state)
{
    const size_t size = static_cast<size_t>(state.range(0));
    SocketPair pair;
    if (!pair.ok()) {
        state.SkipWithError("loopback pair failed");
        return;
    }
    Progress got;
    std::thread reader([&] {
        std::vector<char> buf(size);
        for (;;) {
            ssize_t r = ::recv(pair.receiver, buf.data(), buf.size(), 0);
            if (r <= 0) break;
            got.Add(static_cast<uint64_t>(r));
        }
    });
    std::vector<char> out(size, 'a');
    Transfer(
        state, got,
        [&] {
            bool ok = true;
            for (uint64_t sent = 0; ok && sent < kVolume; sent += size) ok = write_all(pair.sender, out.data(), size);
            return ok;
        },
        "blocking", nullptr);
    ::shutdown(pair.sender, SHUT_WR);
    reader.join();
}

// ---- (b) socket stream on the reactor ------------------------------------

// Keeps kOutstanding writes of one size in flight on a stream, re-issuing
// each buffer from its write-done notification until a count is reached.
class BulkWriter : public IBaseStream::IBaseHandler {
public:
    BulkWriter(size_t size) : size_(size)
    {
        for (int i = 0; i < kOutstanding; ++i) {
            CRefObj<IBuffer> b = CBaseStream::s_bufAlloc->GetFreeBuffer(size);
            std::memset(b->GetPointer(), 'b', size);
            b->SetSize(size);
            bufs_.push_back(b);
        }
    }
    void Attach(IBaseStream* s) { stream_ = s; }
    // Queues `writes` more writes; the first few go out from here.
    void Send(uint64_t writes)
    {
        left_.store(static_cast<int64_t>(writes));
        for (auto& b : bufs_) Next(b.get());
    }
    using IBaseHandler::Handle;
    bool Handle(IBaseStream*, IBaseStream::NotifyType t, IBuffer* b, unsigned long) override
    {
        if (t == IBaseStream::NotifyType_WriteDone && b) Next(b);
        if (t == IBaseStream::NotifyType_Connected) connected.store(true);
        if (t == IBaseStream::NotifyType_Disconnected) closed.store(true);
        return true;
    }
    std::atomic<bool> connected{false};
    std::atomic<bool> closed{false};

private:
    void Next(IBuffer* b)
    {
        if (left_.fetch_sub(1) > 0) stream_->Write(b, size_, IBaseStream::kNoTimeout);
    }
    size_t size_;
    IBaseStream* stream_ = nullptr;
    std::vector<CRefObj<IBuffer>> bufs_;
    std::atomic<int64_t> left_{0};
};

// Keeps kOutstanding reads of one size posted, re-posting each buffer from its
// read-done notification, and counts the bytes.
class BulkReader : public IBaseStream::IBaseHandler {
public:
    BulkReader(size_t size, Progress& got) : size_(size), got_(got) {}
    void Start(IBaseStream* s)
    {
        stream_ = s;
        for (int i = 0; i < kOutstanding; ++i) {
            CRefObj<IBuffer> b = CBaseStream::s_bufAlloc->GetFreeBuffer(size_);
            bufs_.push_back(b);
            s->Read(b.get(), size_, IBaseStream::kNoTimeout);
        }
    }
    using IBaseHandler::Handle;
    bool Handle(IBaseStream* s, IBaseStream::NotifyType t, IBuffer* b, unsigned long n) override
    {
        if (t == IBaseStream::NotifyType_ReadDone && b) {
            got_.Add(n);
            b->SetSize(0);
            s->Read(b, size_, IBaseStream::kNoTimeout);
        }
        if (t == IBaseStream::NotifyType_Connected) connected.store(true);
        if (t == IBaseStream::NotifyType_Disconnected) got_.Fail();
        return true;
    }
    std::atomic<bool> connected{false};

private:
    size_t size_;
    Progress& got_;
    IBaseStream* stream_ = nullptr;
    std::vector<CRefObj<IBuffer>> bufs_;
};

class BulkAcceptor : public CSockAcceptor {
public:
    explicit BulkAcceptor(BulkReader& reader) : reader_(reader) {}
    ~BulkAcceptor() override
    {
        if (stream) {
            stream->Handler(nullptr);
            stream->Disconnect(0);
        }
    }
    bool OnAccept(CRefObj<CSockStream> s) override
    {
        {
            std::lock_guard<std::mutex> l(mu);
            stream = s;
        }
        s->Handler(&reader_);
        reader_.Start(s.get());
        cv.notify_all();
        return true;
    }
    bool WaitAccepted()
    {
        std::unique_lock<std::mutex> l(mu);
        return cv.wait_for(l, 10s, [&] { return static_cast<bool>(stream); });
    }
    std::mutex mu;
    std::condition_variable cv;
    CRefObj<CSockStream> stream;

private:
    BulkReader& reader_;
};

bool wait_flag(const std::atomic<bool>& f)
{
    for (int i = 0; i < 10000 && !f.load(); ++i) std::this_thread::sleep_for(1ms);
    return f.load();
}

void BM_BulkSockStream(benchmark::State& state)
{
    const size_t size = static_cast<size_t>(state.range(0));
    flogger::GetInitance()->Flag(LOG_LEVEL_ERROR);
    CReactor send_reactor, recv_reactor;
    send_reactor.Run(1);
    recv_reactor.Run(1);
    Progress got;
    BulkReader reader(size, got);
    BulkWriter writer(size);
    {
        BulkAcceptor acc(reader);
        CRefObj<CSockStream> sock(new CSockStream(IBaseStream::StreamType_Connect));
        writer.Attach(sock.get());
        sock->Handler(&writer);
        std::string target;
        bool up = acc.StartListen("127.0.0.1:0", &recv_reactor);
        if (up) target = "127.0.0.1:" + std::to_string(acc.GetPort());
        up = up && CSockConnector::Connect(sock.get(), target.c_str(), &send_reactor, 3000, -1, -1) &&
             wait_flag(writer.connected) && acc.WaitAccepted();
        if (!up) {
            state.SkipWithError("connect failed");
        } else {
            auto send = [&] {
                writer.Send(kVolume / size);
                return true;
            };
            Transfer(state, got, send, nullptr, "blocking");
        }
        sock->Handler(nullptr);
        sock->Disconnect(0);
        acc.Stop();
        send_reactor.Stop();
        recv_reactor.Stop();
    }
}

// ---- (c) plain OpenSSL over blocking sockets -----------------------------

struct TlsPki {
    TlsPki() : leaf(ca.Issue("server", "DNS:localhost")) {}
    zvtest::TestCA ca;
    zvtest::KeyAndCert leaf;
};

TlsPki& pki()
{
    static TlsPki p;
    return p;
}

void BM_BulkPlainTls(benchmark::State& state)
{
    const size_t size = static_cast<size_t>(state.range(0));
    ::signal(SIGPIPE, SIG_IGN);
    SocketPair pair;
    if (!pair.ok()) {
        state.SkipWithError("loopback pair failed");
        return;
    }
    // The peers are configured as the TLS stream and the test server are, so
    // they agree on the same protocol version and cipher suite.
    SSL_CTX* sctx = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(sctx, pki().leaf.cert.get());
    SSL_CTX_use_PrivateKey(sctx, pki().leaf.key.get());
    SSL_CTX* cctx = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_verify(cctx, SSL_VERIFY_NONE, nullptr);
    SSL* server = SSL_new(sctx);
    SSL* client = SSL_new(cctx);
    SSL_set_fd(server, pair.receiver);
    SSL_set_fd(client, pair.sender);
    SSL_set_mode(client, SSL_MODE_AUTO_RETRY);
    std::thread hs([&] { SSL_accept(server); });
    bool up = SSL_connect(client) == 1;
    hs.join();
    if (!up || !SSL_is_init_finished(server)) {
        state.SkipWithError("handshake failed");
    } else {
        state.SetLabel(SSL_get_cipher_name(client));
        Progress got;
        std::thread reader([&] {
            std::vector<char> buf(size);
            for (;;) {
                int r = SSL_read(server, buf.data(), static_cast<int>(buf.size()));
                if (r <= 0) break;
                got.Add(static_cast<uint64_t>(r));
            }
        });
        std::vector<char> out(size, 'c');
        Transfer(
            state, got,
            [&] {
                bool ok = true;
                for (uint64_t sent = 0; ok && sent < kVolume; sent += size)
                    ok = SSL_write(client, out.data(), static_cast<int>(size)) == static_cast<int>(size);
                return ok;
            },
            "plaintls", nullptr);
        ::shutdown(pair.sender, SHUT_WR);
        reader.join();
    }
    ERR_clear_error();
    SSL_free(client);
    SSL_free(server);
    SSL_CTX_free(cctx);
    SSL_CTX_free(sctx);
}

// ---- (d) the TLS stream over the socket stream ---------------------------

// The TLS stream's end of a bulk run: the socket stream on a reactor, TLS on
// it, connected to a blocking OpenSSL test server running `session`.
class TlsClientRig {
public:
    TlsClientRig(zvtest::TlsTestServer::Session session, IBaseStream::IBaseHandler& handler)
    {
        flogger::GetInitance()->Flag(LOG_LEVEL_ERROR);
        CSSLctx::SetCAFile(pki().ca.CAFile());
        server_ = std::make_unique<zvtest::TlsTestServer>(pki().leaf, std::move(session));
        reactor_.Run(1);
        sock_ = new CSockStream(IBaseStream::StreamType_Connect);
        tls_ = StreamDecorator<CSSLStream>(sock_.get());
        tls_->SetHostName("localhost");
        tls_->Handler(&handler);
        up_ = CSockConnector::Connect(sock_.get(), server_->address().c_str(), &reactor_, 3000, -1, -1);
    }
    ~TlsClientRig()
    {
        tls_->Handler(nullptr);
        sock_->Disconnect(0);
        reactor_.Stop();
        server_.reset();
        CSSLctx::SetCAFile("");
    }
    bool up() const { return up_; }
    IBaseStream* stream() { return tls_; }

private:
    std::unique_ptr<zvtest::TlsTestServer> server_;
    CReactor reactor_;
    CRefObj<CSockStream> sock_;
    CSSLStream* tls_ = nullptr;
    bool up_ = false;
};

std::string& negotiated()
{
    static std::string c;
    return c;
}

void note_cipher(SSL* ssl)
{
    const char* c = SSL_get_cipher_name(ssl);
    negotiated() = c ? c : "";
}

void BM_BulkTlsStreamSend(benchmark::State& state)
{
    const size_t size = static_cast<size_t>(state.range(0));
    Progress got;
    BulkWriter writer(size);
    TlsClientRig rig(
        [&got, size](SSL* ssl) {
            note_cipher(ssl);
            std::vector<char> buf(size);
            for (;;) {
                int r = SSL_read(ssl, buf.data(), static_cast<int>(buf.size()));
                if (r <= 0) break;
                got.Add(static_cast<uint64_t>(r));
            }
        },
        writer);
    writer.Attach(rig.stream());
    if (!rig.up() || !wait_flag(writer.connected)) {
        state.SkipWithError("connect failed");
        return;
    }
    auto send = [&] {
        writer.Send(kVolume / size);
        return true;
    };
    Transfer(state, got, send, nullptr, "plaintls");
    state.SetLabel(negotiated());
}

void BM_BulkTlsStreamRecv(benchmark::State& state)
{
    const size_t size = static_cast<size_t>(state.range(0));
    Progress got;
    BulkReader reader(size, got);
    // The server sends kVolume bytes for each byte the client writes.
    TlsClientRig rig(
        [size](SSL* ssl) {
            note_cipher(ssl);
            std::vector<char> out(size, 'd');
            char cmd[64];
            for (;;) {
                int r = SSL_read(ssl, cmd, sizeof cmd);
                if (r <= 0) return;
                for (int i = 0; i < r; ++i)
                    for (uint64_t sent = 0; sent < kVolume; sent += size)
                        if (SSL_write(ssl, out.data(), static_cast<int>(size)) != static_cast<int>(size)) return;
            }
        },
        reader);
    if (!rig.up() || !wait_flag(reader.connected)) {
        state.SkipWithError("connect failed");
        return;
    }
    reader.Start(rig.stream());
    CRefObj<IBuffer> go = cpy2buf("g", 1);
    auto send = [&] { return rig.stream()->Write(go.get(), 1, IBaseStream::kNoTimeout) == 1; };
    Transfer(state, got, send, nullptr, "plaintls");
    state.SetLabel(negotiated());
}

void Sizes(benchmark::internal::Benchmark* b)
{
    b->Arg(16 << 10)->Arg(64 << 10)->Iterations(kIterations)->UseManualTime()->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_BulkBlockingSockets)->Apply(Sizes);
BENCHMARK(BM_BulkSockStream)->Apply(Sizes);
BENCHMARK(BM_BulkPlainTls)->Apply(Sizes);
BENCHMARK(BM_BulkTlsStreamSend)->Apply(Sizes);
BENCHMARK(BM_BulkTlsStreamRecv)->Apply(Sizes);

}  // namespace

BENCHMARK_MAIN();
