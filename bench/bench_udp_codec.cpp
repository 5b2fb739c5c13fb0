// links: udplib3 OpenSSL::Crypto
// The reliable-UDP datagram codec per 1400-byte datagram: the CRC-16 in MB/s
// beside memcpy, and building plus parsing a data datagram (plain, AES,
// ChaCha) beside the bare OpenSSL cipher calls on the same bytes, in one run.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/crc/crc_16.h"
#include "udplib3/crypto_adapter.h"
#include "udplib3/udp_datagram.h"

namespace {

using namespace udpwire;

constexpr size_t kDatagram = 1400;
constexpr size_t kPlain = 1358;

// Fills the buffer with a repeatable pattern, so runs work on identical bytes. The multiplier is
// odd, so the values run through all 256 byte values before repeating: index 0 gives 7, 1 gives
// 138, and 2 gives 269, which the cast wraps to 13.
std::vector<uint8_t> Bytes(size_t n)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 131 + 7);
    return v;
}

void BM_Memcpy1400(benchmark::State& state)
{
    auto in = Bytes(kDatagram);
    std::vector<uint8_t> out(kDatagram);
    for (auto _ : state) {
        std::memcpy(out.data(), in.data(), kDatagram);
        // Without these two barriers the compiler could drop the copy, since nothing reads the
        // output.
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kDatagram));
}
BENCHMARK(BM_Memcpy1400);

void BM_Crc16_1400(benchmark::State& state)
{
    auto in = Bytes(kDatagram);
    for (auto _ : state) benchmark::DoNotOptimize(Crc16(in.data(), kDatagram));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kDatagram));
}
BENCHMARK(BM_Crc16_1400);

// Build (header, payload, CRC) and parse back one data datagram; `cipher`
// 0 plain, 1 AES, 2 ChaCha through the connection's cipher adapters.
void BuildParse(benchmark::State& state, int cipher)
{
    auto plain = Bytes(kPlain);
    CCryptoAdapter enc, dec;
    const std::string key(32, 'k');
    // Both adapters take the same type and key, so `dec` can open what `enc` sealed. With cipher 0
    // they stay unconfigured and are not called.
    if (cipher) {
        enc.set_crypto_type(cipher);
        dec.set_crypto_type(cipher);
        enc.set_key_(key.data(), 32);
        dec.set_key_(key.data(), 32);
    }
    uint8_t buf[kBufferSize];
    for (auto _ : state) {
        const uint8_t* payload = plain.data();
        int n = static_cast<int>(kPlain);
        char* sealed = nullptr;
        if (cipher) {
            // The sealed length replaces n, so the header, the copy and the CRC below follow the
            // cipher's output size rather than kPlain. The adapter hands back an array that this
            // loop must release.
            n = enc.crypt(plain.data(), n, &sealed, true);
            payload = reinterpret_cast<const uint8_t*>(sealed);
        }
        Header h;
        h.kind = UDP_DATA;
        h.payload_len = static_cast<uint16_t>(n);
        h.seq = 7;
        EncodeHeader(h, buf);
        std::memcpy(buf + kHeaderSize, payload, static_cast<size_t>(n));
        // The CRC goes last because it covers the header and payload already in place; the parser
        // is then given the full length, with kCrcSize included.
        AppendCrc(buf, kHeaderSize + static_cast<size_t>(n));
        // The bytes are in `buf` by now. Freeing here also covers the parse-failure exit, and for
        // a plain datagram the pointer is null, which delete[] ignores.
        delete[] sealed;
        Message m;
        if (ParseControl(buf, kHeaderSize + static_cast<size_t>(n) + kCrcSize, &m) != ParseResult::kOk) {
            state.SkipWithError("parse failed");
            break;
        }
        if (cipher) {
            char* opened = nullptr;
            int got = dec.crypt(m.payload, static_cast<int>(m.payload_len), &opened, false);
            benchmark::DoNotOptimize(got);
            delete[] opened;
        }
        benchmark::DoNotOptimize(m.payload);
    }
    // Counts the plaintext once per round trip, as the bare OpenSSL baseline does, so the two
    // rates compare directly.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPlain));
}

void BM_BuildParsePlain(benchmark::State& state)
{
    BuildParse(state, 0);
}
void BM_BuildParseAes(benchmark::State& state)
{
    BuildParse(state, CCryptoAdapter::kCryptoAes);
}
void BM_BuildParseChaCha(benchmark::State& state)
{
    BuildParse(state, CCryptoAdapter::kCryptoChaCha);
}
BENCHMARK(BM_BuildParsePlain);
BENCHMARK(BM_BuildParseAes);
BENCHMARK(BM_BuildParseChaCha);

// The baseline: the same cipher directly through OpenSSL, seal and open.
void BareOpenSsl(benchmark::State& state, const EVP_CIPHER* cipher, bool aead)
{
    auto plain = Bytes(kPlain);
    const unsigned char key[32] = {1, 2, 3};
    const unsigned char iv[12] = {};
    // The spare 32 bytes leave room for block padding. AES turns 1358 bytes into 1360: 1344 from
    // the update and a last padded block of 16 from the final call.
    std::vector<unsigned char> sealed(kPlain + 32), opened(kPlain + 32);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    for (auto _ : state) {
        int n = 0, f = 0;
        // One context serves all iterations, and this call restarts it each time. ECB takes no IV,
        // so one is passed only for the AEAD cipher.
        EVP_EncryptInit_ex(ctx, cipher, nullptr, key, aead ? iv : nullptr);
        EVP_EncryptUpdate(ctx, sealed.data(), &n, plain.data(), static_cast<int>(kPlain));
        EVP_EncryptFinal_ex(ctx, sealed.data() + n, &f);
        // Saved before decryption reuses n and f for its own output lengths.
        const int total = n + f;
        unsigned char tag[16];
        // The tag exists only once encryption has been finalised.
        if (aead) EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, 16, tag);
        EVP_DecryptInit_ex(ctx, cipher, nullptr, key, aead ? iv : nullptr);
        EVP_DecryptUpdate(ctx, opened.data(), &n, sealed.data(), total);
        // The tag has to be in place before the final call, which is where it is checked.
        if (aead) EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, 16, tag);
        EVP_DecryptFinal_ex(ctx, opened.data() + n, &f);
        benchmark::DoNotOptimize(opened.data());
    }
    EVP_CIPHER_CTX_free(ctx);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPlain));
}

void BM_BareOpenSslAes(benchmark::State& state)
{
    BareOpenSsl(state, EVP_aes_256_ecb(), false);
}
void BM_BareOpenSslChaCha(benchmark::State& state)
{
    BareOpenSsl(state, EVP_chacha20_poly1305(), true);
}
BENCHMARK(BM_BareOpenSslAes);
BENCHMARK(BM_BareOpenSslChaCha);

}  // namespace

BENCHMARK_MAIN();
