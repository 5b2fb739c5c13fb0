// Installs an upgrade package the desktop application downloaded. The
// package is never installed where it lies: it is copied (no symbolic link,
// a regular file) into a folder of root's alone, the copy is checked against
// its detached signature ("<package>.sig", an RSA or EC signature over
// SHA-256 as "openssl dgst -sha256 -sign" writes it) with the pinned public
// key, and only that checked copy goes to the installer. The installer runs
// with a clean environment and, where systemd runs, outside the daemon's own
// unit, so a package that restarts the daemon does not end its own install.
#pragma once

#include <string>
#include <vector>

struct VpnUpgradeResult {
    int code = 0;  // 1 success, 0 failure
    std::string message;
};

class VpnPackageUpgrade {
public:
    // Blocks until the installer ended. Every outcome is one result.
    static VpnUpgradeResult Install(const std::string& path);

    // The argument vector of the installer run for `copy`: systemd-run
    // around the installer setting where systemd runs.
    static std::vector<std::string> InstallerArgv(const std::string& copy, bool systemd);
    // The last line of `output` that holds "error" (either case), without its line end; empty when none.
    static std::string LastErrorLine(const std::string& output);
    // Verifies `signature` over `data` with the PEM public key text `key_pem`.
    static bool VerifySignature(const std::string& data, const std::string& signature, const std::string& key_pem);
};
