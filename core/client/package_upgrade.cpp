/*
 * Installs an upgrade package after checking its detached signature against a configured public
 * key. Install opens the package, reads the key and the ".sig" file, and has CopyVerifying write a
 * private copy while hashing the same bytes. Only a copy whose signature holds goes to the
 * installer, run through systemd-run where systemd is in charge, and the copy is deleted
 * afterwards. The installer's output is logged, and its last error line becomes the text of a
 * failed result.
 */
#include "core/client/package_upgrade.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "base/logger/flogger.h"
#include "base/process_runner.h"
#include "core/client/vpn_client_settings.h"

namespace {

// Tested twice, against the size from fstat and against the bytes really read, since a file can
// grow after it was opened.
constexpr size_t kMaxPackageBytes = size_t{1} << 30;  // 1 GiB
constexpr size_t kMaxSignatureBytes = 64 * 1024;
constexpr size_t kMaxKeyBytes = 64 * 1024;
constexpr int kOutputBytes = 256 * 1024;
constexpr size_t kCopyBlockBytes = size_t{1} << 20;

// A first field of 0 marks failure; Install returns 1 there only when the installer ended with
// status 0.
VpnUpgradeResult Fail(const std::string& text) { return VpnUpgradeResult{0, text}; }

// Reads a regular file without following a symbolic link at its last part.
// `owner_root`: the file must also belong to root and be writable by no one else.
bool ReadRegularFile(const std::string& path, size_t limit, std::string& out, bool owner_root, std::string& why)
{
    // O_NOFOLLOW makes a link fail with ELOOP, which gets its own text. O_NONBLOCK keeps the open
    // from hanging on a FIFO without a writer, so the file type test below can refuse it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        why = errno == ELOOP ? "a symbolic link" : std::string("cannot be opened: ") + std::strerror(errno);
        return false;
    }
    struct stat st {};
    // Checks the open descriptor and not the path, so type, owner and size belong to the very file
    // that is read.
    bool ok = ::fstat(fd, &st) == 0;
    if (ok && !S_ISREG(st.st_mode)) {
        why = "not a regular file";
        ok = false;
    }
    // Mode 0644 passes for a root-owned file; 0664 is refused for its group write bit.
    if (ok && owner_root && (st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)))) {
        why = "not a file of root's alone";
        ok = false;
    }
    if (ok && static_cast<uint64_t>(st.st_size) > limit) {
        why = "too large";
        ok = false;
    }
    out.clear();
    char buf[65536];
    while (ok) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            why = std::string("read failed: ") + std::strerror(errno);
            ok = false;
            break;
        }
        if (n == 0) break;
        if (out.size() + static_cast<size_t>(n) > limit) {
            why = "too large";
            ok = false;
            break;
        }
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return ok;
}

// The work folder: made 0700 when missing; refused unless it is a folder of
// root's (this process's user) that nobody else may enter.
bool PrepareDir(const std::string& dir)
{
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        LOG_ERROR("[VpnClientCommon] upgrade folder %s cannot be made: %s", dir.c_str(), std::strerror(errno));
        return false;
    }
    struct stat st {};
    // lstat does not follow a link, so a link to a folder is refused too. Any group or other bit
    // fails the mask: 0700 passes, 0750 does not.
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
        (st.st_mode & 0077) != 0) {
        LOG_ERROR("[VpnClientCommon] upgrade folder %s is not a private folder", dir.c_str());
        return false;
    }
    return true;
}

// Opens the package as ReadRegularFile would read it: no link at its last
// part, a regular file within the limit. The descriptor, or -1 with `why`.
int OpenPackage(const std::string& path, uint64_t limit, std::string& why)
{
    // On success the caller owns the descriptor and must close it. CopyVerifying reads from this
    // same descriptor, so the path is not looked up again for the package bytes.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        why = errno == ELOOP ? "a symbolic link" : std::string("cannot be opened: ") + std::strerror(errno);
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        why = "not a regular file";
        ::close(fd);
        return -1;
    }
    if (static_cast<uint64_t>(st.st_size) > limit) {
        why = "too large";
        ::close(fd);
        return -1;
    }
    return fd;
}

// Copies the package block by block into a new private file of `dir` while
// the same blocks feed the signature check: the copy is exactly what was
// checked, and the package is never whole in memory. `verified` tells
// whether the signature holds; false on a read, write or size failure.
bool CopyVerifying(int in, const std::string& dir, const std::string& signature, const std::string& key_pem,
                   std::string& copy, bool& verified, std::string& why)
{
    // On true the copy exists and the caller must delete it, whatever `verified` says; on false no
    // copy is left behind.
    verified = false;
    std::unique_ptr<BIO, void (*)(BIO*)> bio(BIO_new_mem_buf(key_pem.data(), static_cast<int>(key_pem.size())),
                                             BIO_free_all);
    std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> key(
        bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr, EVP_PKEY_free);
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // An unreadable key does not stop the copy; it only leaves `verified` false, which Install
    // reports as a bad signature.
    const bool can_verify =
        key && ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) == 1;
    std::string name = dir + "/package-XXXXXX";
    // mkostemp writes the chosen name over the X characters, so it needs a writable buffer with a
    // closing zero byte. It creates the file anew and never opens an existing one.
    std::vector<char> templ(name.begin(), name.end());
    templ.push_back('\0');
    const int out = ::mkostemp(templ.data(), O_CLOEXEC);
    if (out < 0) {
        why = std::string("the copy cannot be made: ") + std::strerror(errno);
        return false;
    }
    copy = templ.data();
    std::vector<char> block(kCopyBlockBytes);
    uint64_t total = 0;
    bool ok = ::fchmod(out, 0600) == 0;
    bool digest_ok = can_verify;
    while (ok) {
        const ssize_t n = ::read(in, block.data(), block.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            why = std::string("read failed: ") + std::strerror(errno);
            ok = false;
            break;
        }
        if (n == 0) break;
        total += static_cast<uint64_t>(n);
        if (total > kMaxPackageBytes) {
            why = "too large";
            ok = false;
            break;
        }
        if (digest_ok && EVP_DigestVerifyUpdate(ctx.get(), block.data(), static_cast<size_t>(n)) != 1) digest_ok = false;
        size_t done = 0;
        // write may take only part of a block: if 600,000 of 1,048,576 bytes are taken, the next
        // pass writes the remaining 448,576 from that offset.
        while (ok && done < static_cast<size_t>(n)) {
            const ssize_t w = ::write(out, block.data() + done, static_cast<size_t>(n) - done);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                why = std::string("the copy cannot be written: ") + std::strerror(errno);
                ok = false;
            } else {
                done += static_cast<size_t>(w);
            }
        }
    }
    // Flushing before the close brings out delayed write errors while the copy can still be
    // rejected.
    if (ok && ::fsync(out) != 0) {
        why = std::string("the copy cannot be written: ") + std::strerror(errno);
        ok = false;
    }
    ::close(out);
    if (!ok) {
        ::unlink(copy.c_str());
        return false;
    }
    // The result is known only after the whole package has been fed in. Only 1 means a match; a
    // mismatch and an internal error give other values, so the comparison must stay exact.
    verified = digest_ok && EVP_DigestVerifyFinal(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                                                  signature.size()) == 1;
    return true;
}

// The folder exists when systemd is the running init system; having the systemd-run program
// installed is not enough, so both are tested.
bool SystemdRuns()
{
    struct stat st {};
    return ::lstat("/run/systemd/system", &st) == 0 && S_ISDIR(st.st_mode) && ::access("/usr/bin/systemd-run", X_OK) == 0;
}

}  // namespace

// The check of CopyVerifying for data already in memory: a PEM public key and a SHA-256 digest.
// Any failing step, an unreadable key included, gives false.
bool VpnPackageUpgrade::VerifySignature(const std::string& data, const std::string& signature,
                                        const std::string& key_pem)
{
    std::unique_ptr<BIO, void (*)(BIO*)> bio(BIO_new_mem_buf(key_pem.data(), static_cast<int>(key_pem.size())),
                                             BIO_free_all);
    if (!bio) return false;
    std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr),
                                                       EVP_PKEY_free);
    if (!key) return false;
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1) return false;
    if (EVP_DigestVerifyUpdate(ctx.get(), data.data(), data.size()) != 1) return false;
    return EVP_DigestVerifyFinal(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                                 signature.size()) == 1;
}

std::vector<std::string> VpnPackageUpgrade::InstallerArgv(const std::string& copy, bool systemd)
{
    std::vector<std::string> argv;
    // Through systemd-run the installer runs in a unit of its own, outside this process's service.
    // --wait and --pipe bring back its exit status and output, --setenv is needed because the unit
    // does not inherit our environment, and "--" ends the options.
    if (systemd)
        argv = {"/usr/bin/systemd-run", "--pipe", "--wait", "--collect", "--quiet",
                "--setenv=LC_ALL=C", "--"};
    for (const std::string& a : CVpnClientSettings::UpgradeInstaller()) argv.push_back(a);
    argv.push_back(copy);
    return argv;
}

// Searches a lower-case copy but returns the line as written. For "error: a", "done" and "ERROR b"
// it gives "ERROR b"; without a match the result is empty and Install uses a general text.
std::string VpnPackageUpgrade::LastErrorLine(const std::string& output)
{
    std::string last;
    size_t start = 0;
    while (start < output.size()) {
        size_t end = output.find('\n', start);
        // A last line without a newline ends at the text's end; start then moves past the size and
        // the loop stops.
        if (end == std::string::npos) end = output.size();
        std::string line = output.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::string lower = line;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lower.find("error") != std::string::npos) last = line;
        start = end + 1;
    }
    return last;
}

VpnUpgradeResult VpnPackageUpgrade::Install(const std::string& path)
{
    LOG_INFO("[VpnClientCommon] start to upgrade pkg: %s", path.c_str());
    if (path.find_first_of(";|&") != std::string::npos) {
        LOG_ERROR("[VpnClientCommon] invalid pkg path");
        return Fail("invalid pkg path");
    }
    std::string signature, key, why;
    const int package = OpenPackage(path, kMaxPackageBytes, why);
    if (package < 0) {
        LOG_ERROR("[VpnClientCommon] run upgrade pkg err, package %s", why.c_str());
        return Fail("run upgrade pkg err");
    }
    // Closes the package descriptor on every way out of Install, including the early returns
    // below.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{package};
    const std::string key_file = CVpnClientSettings::UpgradeKeyFile();
    if (key_file.empty()) {
        LOG_ERROR("[VpnClientCommon] pkg verify failed: no package key configured");
        return Fail("pkg verify failed");
    }
    // The key decides which packages pass, so it must be root's own file. The signature file needs
    // no such owner, because it is worth something only if it matches that key.
    if (!ReadRegularFile(key_file, kMaxKeyBytes, key, true, why)) {
        LOG_ERROR("[VpnClientCommon] pkg verify failed: package key %s", why.c_str());
        return Fail("pkg verify failed");
    }
    if (!ReadRegularFile(path + ".sig", kMaxSignatureBytes, signature, false, why)) {
        LOG_ERROR("[VpnClientCommon] pkg verify failed: signature %s", why.c_str());
        return Fail("pkg verify failed");
    }
    // What is checked is the copy in the private folder, and that copy is
    // what is installed: a package swapped after this point changes nothing.
    const std::string dir = CVpnClientSettings::UpgradeDir();
    std::string copy;
    bool verified = false;
    if (!PrepareDir(dir) || !CopyVerifying(package, dir, signature, key, copy, verified, why)) {
        // `why` is empty when PrepareDir failed, as that function logs its own reason; the colon
        // is then left out.
        LOG_ERROR("[VpnClientCommon] run upgrade pkg err, the package cannot be copied%s%s", why.empty() ? "" : ": ",
                  why.c_str());
        return Fail("run upgrade pkg err");
    }
    if (!verified) {
        ::unlink(copy.c_str());
        LOG_ERROR("[VpnClientCommon] pkg verify failed: bad signature");
        return Fail("pkg verify failed");
    }
    const std::vector<std::string> argv = InstallerArgv(copy, SystemdRuns());
    // LC_ALL=C keeps the tools' messages untranslated, which LastErrorLine relies on when it looks
    // for "error". The fixed PATH keeps the installer from depending on this process's
    // environment.
    const std::vector<std::string> env = {"LC_ALL=C", "PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
    std::vector<char> out(kOutputBytes, '\0');
    int status = -1;
    const int r = run_process_argv_env(argv, env, &status, out.data(), kOutputBytes);
    ::unlink(copy.c_str());
    // The buffer starts zero-filled, and the text is taken up to the first zero byte.
    const std::string output(out.data());
    for (size_t start = 0; start < output.size();) {
        size_t end = output.find('\n', start);
        if (end == std::string::npos) end = output.size();
        LOG_INFO("[VpnClientCommon] %s", output.substr(start, end - start).c_str());
        start = end + 1;
    }
    // PROCESSOR_CANNOT_EXECUTE is let through, so any error line in the output can still become
    // the failure text; the success test below needs PROCESSOR_OK and cannot accept it.
    if (r != PROCESSOR_OK && r != PROCESSOR_CANNOT_EXECUTE) {
        LOG_ERROR("[VpnClientCommon] run upgrade pkg err, code=%d", r);
        return Fail("run upgrade pkg err");
    }
    if (r == PROCESSOR_OK && status == 0) return VpnUpgradeResult{1, "upgrade ok"};
    const std::string error = LastErrorLine(output);
    return Fail(error.empty() ? "upgrade error" : error);
}
