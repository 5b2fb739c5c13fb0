/*
 * Computes a file's digest and byte count in one pass: the digest name is resolved first, then the
 * file is opened and checked to be a regular one, and its blocks go through an OpenSSL context
 * until read returns zero. Failures go through the fail lambda, which fills the caller's text when
 * there is one and returns nullopt. The descriptor is a plain int, so the exits after the open
 * must close it by hand.
 */
#include "app/shell/upgrade/file_digest.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

namespace {
constexpr size_t kBlock = size_t{1} << 20;
}

std::optional<RuzFileDigest> RuzDigestFile(const std::string& path, const char* digest, std::string* error)
{
    auto fail = [error](const std::string& why) -> std::optional<RuzFileDigest> {
        if (error) *error = why;
        return std::nullopt;
    };
    const EVP_MD* md = EVP_get_digestbyname(digest);
    if (!md) return fail(std::string("unknown digest ") + digest);
    // O_NONBLOCK keeps the open from hanging on a FIFO without a writer; the regular-file check
    // below then refuses it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return fail(std::strerror(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return fail("not a regular file");
    }
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) {
        ::close(fd);
        return fail("digest unavailable");
    }
    std::vector<unsigned char> buf(kBlock);
    RuzFileDigest out;
    for (;;) {
        const ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // errno is saved first because close may overwrite it.
            const int e = errno;
            ::close(fd);
            return fail(std::strerror(e));
        }
        if (n == 0) break;
        EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<size_t>(n));
        out.bytes += static_cast<uint64_t>(n);
    }
    ::close(fd);
    unsigned char value[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(ctx.get(), value, &len) != 1) return fail("digest failed");
    static const char kHex[] = "0123456789abcdef";
    out.hex.reserve(len * 2);
    for (unsigned int i = 0; i < len; ++i) {
        // High half first, so the byte 0x9a gives "9a".
        out.hex.push_back(kHex[value[i] >> 4]);
        out.hex.push_back(kHex[value[i] & 15]);
    }
    return out;
}
