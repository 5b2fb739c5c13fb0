// What the monitor knows of a process and of its executable, gathered from
// the /proc tree (platform/procevents/proc_tree.h) and the file system.
// Linux has no code signatures and no bundles: the signing information keeps
// its shape with one fixed status, a name is the file's name, and there is no
// icon or metadata.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace procwatch {

// Event types of the records the monitor builds (the BSM audit numbers).
constexpr uint16_t AUE_NULL = 0;
constexpr uint16_t AUE_EXIT = 1;
constexpr uint16_t AUE_FORK = 2;
constexpr uint16_t AUE_EXEC = 7;
constexpr uint16_t AUE_EXECVE = 23;
constexpr uint16_t AUE_POSIX_SPAWN = 43190;

// The status of every signature check here: the platform has none to check
// ("function or operation not implemented").
constexpr int32_t kSignatureUnsupported = -4;
// Signer values.
constexpr int kSignerApple = 1;
constexpr int kSignerAppStore = 2;
constexpr int kSignerDevID = 3;
constexpr int kSignerNone = 4;

using SecCSFlags = uint32_t;

// The code-signing dictionary: each key present only as its check allows.
struct SigningInfo {
    int32_t signatureStatus = kSignatureUnsupported;
    std::optional<int> signatureSigner;
    std::optional<std::string> signatureIdentifier;
    std::optional<std::map<std::string, std::string>> signatureEntitlements;
    std::vector<std::string> signatureAuthorities;  // left out when empty

    std::string description() const;
};

// The file's stat(2) attributes.
struct FileAttributes {
    uint64_t size = 0;
    uint32_t mode = 0;  // type and permission bits
    uint32_t ownerUid = 0;
    uint32_t ownerGid = 0;
    int64_t modified = 0;  // seconds since the epoch
    int64_t changed = 0;
    int64_t accessed = 0;
};

// What a code check looks at: a running process or a file.
struct CodeRef {
    int pid = -1;
    std::string path;
};

SigningInfo extractSigningInfo(int pid, const std::optional<std::string>& path, SecCSFlags flags);
int extractSigner(const CodeRef& code, SecCSFlags flags, bool dynamic);
int32_t validateRequirement(const CodeRef& code, const std::string& requirement, SecCSFlags flags, bool dynamic);
// The common names of a signature's certificates (none here).
std::vector<std::string> extractSigningAuths(const SigningInfo& info);

class Binary {
public:
    // A path beginning with "/" is taken as it is; a bare name is looked up on PATH.
    explicit Binary(const std::string& path);

    void getBundle();
    void getName();
    void getAttributes();
    void getMetadata();
    void getIcon();
    void generateSigningInfo(SecCSFlags flags);
    void generateHash();
    void generateIdentifier();
    std::string description() const;

    // No icons on this platform; the field keeps the record's shape.
    std::optional<std::string> icon;
    std::string name;
    std::string path;
    std::optional<std::string> bundle;
    std::map<std::string, std::string> metadata;
    std::optional<FileAttributes> attributes;
    std::optional<SigningInfo> signingInfo;
    std::string sha256;
    std::string identifier;
};

class Process {
public:
    // All ids unknown, the timestamp now.
    Process();
    // The process with `pid` as the kernel shows it now; null when its path cannot be read.
    static std::unique_ptr<Process> init(int pid);

    // The parent of `pid`, -1 when it cannot be read.
    static int getParentID(int pid);
    void getUser();
    void pathFromPid();
    void getArgs();
    void enumerateAncestors();
    bool isProcessAlive() const;
    void generateSigningInfo(SecCSFlags flags);
    std::string description() const;

    uint16_t type = AUE_NULL;
    int pid = -1;
    uint32_t exit = UINT32_MAX;
    int ppid = -1;
    uint32_t uid = UINT32_MAX;
    std::string path;
    std::vector<int> ancestors;
    std::vector<std::string> arguments;
    std::chrono::system_clock::time_point timestamp;
    std::optional<SigningInfo> signingInfo;
    std::shared_ptr<Binary> binary;
};

// The kernel's release from uname(2) as majorVersion, minorVersion and
// bugfixVersion; nullopt when it cannot be read.
std::optional<std::map<std::string, int>> PI_getOSVersion();
// Linux 3.0 or later.
bool PI_isSupportedOS();
std::vector<unsigned> PI_enumerateProcesses();
// The first executable file called `name` in the directories of PATH.
std::optional<std::string> PI_which(const std::string& name);
// SHA-256 of a file's whole contents as 64 upper-case hexadecimal digits;
// empty for an empty or unreadable file.
std::string SHA256OfFile(const std::string& path);

}  // namespace procwatch
