/*
 * Gathers what can be learned of one process and its executable from the /proc tree, stat(2) and
 * the file's contents. Process::init fixes the order: parent and path first, then arguments, user
 * and ancestors, and last the Binary, because the ancestor walk starts from the stored parent and
 * the Binary from the stored path. Signing information and hashes wait for a generate method, so
 * building a record does not read the whole executable. The fields come from separate reads, so a
 * process that execs or ends in between can leave a record that mixes two moments.
 */
#include "plugins/procwatch/process_record.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/procevents/proc_events.h"
#include "platform/procevents/proc_tree.h"

namespace procwatch {

namespace {

using zv::platform::CurrentProcTree;

// A chain of parents longer than this is a loop in a tree laid out by hand, not a real one.
constexpr int kMaxAncestors = 4096;

// The texts go between the quotes as they are, without escaping, so the result is for reading and
// not for parsing. An empty vector gives "()".
std::string join_texts(const std::vector<std::string>& v)
{
    std::string out = "(";
    for (size_t i = 0; i < v.size(); ++i) {
        if (i) out += ", ";
        out += '"' + v[i] + '"';
    }
    return out + ")";
}

std::string join_ids(const std::vector<int>& v)
{
    std::string out = "(";
    for (size_t i = 0; i < v.size(); ++i) {
        if (i) out += ", ";
        out += std::to_string(v[i]);
    }
    return out + ")";
}

}  // namespace

// ---- signing ----

std::string SigningInfo::description() const
{
    std::string out = "{signatureStatus = " + std::to_string(signatureStatus);
    if (signatureSigner) out += "; signatureSigner = " + std::to_string(*signatureSigner);
    if (signatureIdentifier) out += "; signatureIdentifier = " + *signatureIdentifier;
    // Only the number of entitlements is shown, not their keys.
    if (signatureEntitlements) out += "; signatureEntitlements = {" + std::to_string(signatureEntitlements->size()) + "}";
    if (!signatureAuthorities.empty()) out += "; signatureAuthorities = " + join_texts(signatureAuthorities);
    return out + "}";
}

SigningInfo extractSigningInfo(int, const std::optional<std::string>&, SecCSFlags)
{
    // No code object can be made on this platform: the creation's status is
    // the whole dictionary, as for any code whose check fails.
    SigningInfo info;
    info.signatureStatus = kSignatureUnsupported;
    return info;
}

int32_t validateRequirement(const CodeRef&, const std::string&, SecCSFlags, bool) { return kSignatureUnsupported; }

// The requirements are tried from the narrowest to the widest. The App Store text begins with the
// whole of the Developer ID one, so code that meets the second also meets the third; with those
// two swapped, kSignerAppStore could not be returned. Since validateRequirement answers
// kSignatureUnsupported here, the result is kSignerNone.
int extractSigner(const CodeRef& code, SecCSFlags flags, bool dynamic)
{
    static const std::string isApple = "anchor apple";
    static const std::string isAppStore =
        "anchor apple generic and certificate leaf [subject.CN] = \"Apple Mac OS Application Signing\"";
    static const std::string isDevID = "anchor apple generic";
    if (validateRequirement(code, isApple, flags, dynamic) == 0) return kSignerApple;
    if (validateRequirement(code, isAppStore, flags, dynamic) == 0) return kSignerAppStore;
    if (validateRequirement(code, isDevID, flags, dynamic) == 0) return kSignerDevID;
    return kSignerNone;
}

std::vector<std::string> extractSigningAuths(const SigningInfo& info) { return info.signatureAuthorities; }

// ---- Binary ----

Binary::Binary(const std::string& p)
{
    if (!p.empty() && p.front() == '/') {
        path = p;
    } else {
        // A name that PATH does not hold is kept as given, so path may stay relative; stat and
        // open then resolve it against the working folder.
        path = PI_which(p).value_or(p);
    }
    // These steps read path, so it must be settled before them.
    getBundle();
    getName();
    getAttributes();
    getMetadata();
}

void Binary::getBundle() { bundle.reset(); }

void Binary::getName()
{
    // Trailing slashes are dropped first, so "/usr/bin/" is named "bin". A lone "/" is kept by the
    // size test and ends up with an empty name.
    std::string_view p = path;
    while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
    size_t slash = p.rfind('/');
    name = std::string(slash == std::string_view::npos ? p : p.substr(slash + 1));
}

void Binary::getAttributes()
{
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) {
        // No attributes at all, rather than zeros, which would look like an empty file owned by
        // root.
        attributes.reset();
        return;
    }
    FileAttributes a;
    a.size = static_cast<uint64_t>(st.st_size);
    a.mode = st.st_mode;
    a.ownerUid = st.st_uid;
    a.ownerGid = st.st_gid;
    a.modified = st.st_mtim.tv_sec;
    a.changed = st.st_ctim.tv_sec;
    a.accessed = st.st_atim.tv_sec;
    attributes = a;
}

void Binary::getMetadata() { metadata.clear(); }

void Binary::getIcon() { icon.reset(); }

void Binary::generateSigningInfo(SecCSFlags flags) { signingInfo = extractSigningInfo(-1, path, flags); }

void Binary::generateHash()
{
    std::string h = SHA256OfFile(path);
    // A failed hash leaves sha256 unchanged, so a value from an earlier call survives.
    if (!h.empty()) sha256 = std::move(h);
}

void Binary::generateIdentifier()
{
    // The signature's own identifier counts only with status 0 and at least one authority.
    // extractSigningInfo gives neither here, so the identifier becomes the hash, and it is empty
    // when the file is empty or cannot be read.
    if (!signingInfo) generateSigningInfo(0);
    if (signingInfo->signatureStatus == 0 && !signingInfo->signatureAuthorities.empty() &&
        signingInfo->signatureIdentifier) {
        identifier = *signingInfo->signatureIdentifier;
        return;
    }
    if (sha256.empty()) generateHash();
    identifier = sha256;
}

std::string Binary::description() const
{
    std::string attrs = "(null)";
    if (attributes) {
        // The mode is printed in decimal: octal 100755, an ordinary program file, appears as
        // 33261.
        attrs = "{size = " + std::to_string(attributes->size) + "; owner = " + std::to_string(attributes->ownerUid) +
                "; mode = " + std::to_string(attributes->mode) + "; modified = " + std::to_string(attributes->modified) + "}";
    }
    return "name: " + name + "\npath: " + path + "\nattributes: " + attrs +
           "\nsigning info: " + (signingInfo ? signingInfo->description() : std::string("(null)"));
}

// ---- Process ----

Process::Process() : timestamp(std::chrono::system_clock::now()) {}

std::unique_ptr<Process> Process::init(int pid)
{
    auto p = std::make_unique<Process>();
    p->pid = pid;
    p->ppid = getParentID(pid);
    p->pathFromPid();
    // Without a path there is nothing to build a Binary from, so the whole record is given up.
    if (p->path.empty()) return nullptr;
    p->getArgs();
    p->getUser();
    p->enumerateAncestors();
    // The path may be a bare first argument such as "sleep". Binary then looks it up on this
    // process's PATH, not the observed one's, so binary->path can differ from path.
    p->binary = std::make_shared<Binary>(p->path);
    return p;
}

int Process::getParentID(int pid)
{
    auto ppid = CurrentProcTree().ParentPid(pid);
    // A value outside int is reported like an unreadable one. 0 passes through and means that
    // there is no parent.
    if (!ppid || *ppid < 0 || *ppid > INT32_MAX) return -1;
    return static_cast<int>(*ppid);
}

void Process::getUser()
{
    auto euid = CurrentProcTree().EffectiveUid(pid);
    // On failure uid keeps UINT32_MAX, which description() prints as -1 through its cast to int.
    if (euid && *euid >= 0 && *euid <= UINT32_MAX) uid = static_cast<uint32_t>(*euid);
}

void Process::pathFromPid()
{
    const auto& tree = CurrentProcTree();
    std::string exe = tree.Exe(pid);
    if (!exe.empty()) {
        path = std::move(exe);
        return;
    }
    // The executable's link is closed to other users; the argument area
    // names the program as it was started.
    if (auto cmdline = tree.Cmdline(pid)) {
        auto args = zv::platform::ParseCmdline(*cmdline);
        // The first argument is whatever the starter passed, so it need not be an absolute path or
        // name a real file.
        if (!args.empty() && !args.front().empty()) path = args.front();
    }
}

void Process::getArgs()
{
    auto cmdline = CurrentProcTree().Cmdline(pid);
    if (!cmdline) return;
    // Appends without clearing: a second call on the same object would double the list.
    for (auto& a : zv::platform::ParseCmdline(*cmdline)) arguments.push_back(std::move(a));
}

// Lists the parents from the nearest upwards. For pid 77 with ppid 12, whose parent is 1, the
// stored 12 goes in first, the loop adds 1, and the parent 0 of process 1 ends it: (12, 1). Like
// getArgs it appends, so it should run once, after ppid is set.
void Process::enumerateAncestors()
{
    int current = pid;
    // The kernel's own processes have parent 0: no ancestor.
    if (ppid > 0) {
        ancestors.push_back(ppid);
        current = ppid;
    }
    for (int i = 0; i < kMaxAncestors; ++i) {
        int parent = getParentID(current);
        // A process that is its own parent stops here; a longer loop is ended only by
        // kMaxAncestors. An unreadable parent ends the walk too, and the ancestors found so far
        // are kept.
        if (parent == current || parent == 0 || parent == -1) break;
        ancestors.push_back(parent);
        current = parent;
    }
}

bool Process::isProcessAlive() const
{
    // kill(2) takes 0 and negative ids as process groups or every process, so they must not reach
    // it.
    if (pid <= 0) return false;
    // Signal 0 only checks for existence. EPERM means the process exists under another user, so
    // ESRCH alone counts as dead; a zombie still counts as alive.
    return !(::kill(pid, 0) != 0 && errno == ESRCH);
}

void Process::generateSigningInfo(SecCSFlags flags) { signingInfo = extractSigningInfo(pid, std::nullopt, flags); }

std::string Process::description() const
{
    return "pid: " + std::to_string(pid) + "\npath: " + path + "\nuser: " + std::to_string(static_cast<int>(uid)) +
           "\nargs: " + join_texts(arguments) + "\nancestors: " + join_ids(ancestors) +
           "\n signing info: " + (signingInfo ? signingInfo->description() : std::string("(null)")) +
           "\n binary:\n" + (binary ? binary->description() : std::string("(null)"));
}

// ---- utilities ----

std::optional<std::map<std::string, int>> PI_getOSVersion()
{
    utsname u{};
    if (::uname(&u) != 0) return std::nullopt;
    // Parts the release does not give stay 0: "6.8.0-45-generic" yields 6, 8, 0 and "5.15" yields
    // 5, 15, 0.
    int v[3] = {0, 0, 0};
    const char* s = u.release;
    for (int i = 0; i < 3; ++i) {
        if (*s < '0' || *s > '9') {
            if (i == 0) return std::nullopt;
            break;
        }
        // The bound ends the number after at most seven significant digits, so n stays below
        // 10000000 and fits an int.
        long n = 0;
        while (*s >= '0' && *s <= '9' && n < 1000000) n = n * 10 + (*s++ - '0');
        v[i] = static_cast<int>(n);
        if (*s != '.') break;
        ++s;
    }
    return std::map<std::string, int>{{"majorVersion", v[0]}, {"minorVersion", v[1]}, {"bugfixVersion", v[2]}};
}

bool PI_isSupportedOS()
{
    auto v = PI_getOSVersion();
    // A release that cannot be parsed counts as unsupported.
    return v && v->at("majorVersion") >= 3;
}

std::vector<unsigned> PI_enumerateProcesses()
{
    std::vector<unsigned> out;
    // A tree that cannot be listed gives an empty vector, the same as one without processes.
    if (auto pids = CurrentProcTree().Pids()) {
        for (int pid : *pids)
            if (pid > 0) out.push_back(static_cast<unsigned>(pid));
    }
    return out;
}

std::optional<std::string> PI_which(const std::string& name)
{
    if (name.empty()) return std::nullopt;
    const char* env = std::getenv("PATH");
    if (!env) return std::nullopt;
    std::string_view rest = env;
    while (true) {
        size_t colon = rest.find(':');
        // Without a further colon substr takes all of the rest, which is the last entry.
        // "/usr/bin::/bin" gives "/usr/bin", an empty entry that is skipped, then "/bin".
        std::string_view dir = rest.substr(0, colon);
        // An empty entry would mean the working folder: never a place to pick a program from.
        if (!dir.empty()) {
            std::string candidate(dir);
            if (candidate.back() != '/') candidate += '/';
            candidate += name;
            struct stat st{};
            // The regular-file test is needed because a folder with search permission also passes
            // access(2) with X_OK.
            if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
                return candidate;
        }
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return std::nullopt;
}

std::string SHA256OfFile(const std::string& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // From here failures only clear ok, so that the single close below is reached on each path.
    bool ok = ctx && EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) == 1;
    uint64_t total = 0;
    unsigned char buf[64 * 1024];
    while (ok) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        // A read interrupted by a signal has consumed nothing and is tried again; treating it as
        // an error would lose the hash.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        total += static_cast<uint64_t>(n);
        ok = EVP_DigestUpdate(ctx.get(), buf, static_cast<size_t>(n)) == 1;
    }
    ::close(fd);
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int md_len = 0;
    // An empty file would otherwise get the valid digest of no bytes, and all empty files would
    // share one identifier. When ok is false the test stops before ctx, which may be null, is
    // used.
    if (!ok || total == 0 || EVP_DigestFinal_ex(ctx.get(), md, &md_len) != 1) return {};
    std::string out;
    out.reserve(md_len * 2);
    static const char kHex[] = "0123456789ABCDEF";
    for (unsigned i = 0; i < md_len; ++i) {
        // High half first: the byte 0x3A becomes "3A".
        out += kHex[md[i] >> 4];
        out += kHex[md[i] & 0xF];
    }
    return out;
}

}  // namespace procwatch
