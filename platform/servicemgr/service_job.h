// The daemon's service job: one description of how the system starts and
// keeps the vynvpn-enterprise daemon, rendered as the systemd unit that is
// installed and as the property list of the original job format. Shared by
// the desktop application (what it expects to find) and the root repair
// program (what it writes); no Qt.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "zv_install_paths.h"

namespace zv::platform {

inline constexpr const char* kServiceLabel = "com.zovo.zudadizudid.server";
inline constexpr const char* kServiceUnitName = "vynvpn-enterprise.service";
// Where the package installs the unit and the daemon (the build's install
// setting); the repair program writes the unit in the same place.
inline constexpr const char* kServiceUnitPath = ZV_INSTALLED_UNIT;
inline constexpr const char* kServiceUnitDir = ZV_INSTALLED_UNIT_DIR;
inline constexpr const char* kDaemonProgram = ZV_INSTALLED_DAEMON;
// The repair program the desktop application starts through pkexec.
inline constexpr const char* kRepairProgram = ZV_INSTALLED_REPAIR;
// Root's log folder: systemd makes it (LogsDirectory=), never the user's home.
inline constexpr const char* kDaemonLogDirectory = "/var/log/vynvpn-enterprise";
inline constexpr const char* kDaemonConfigFile = "/var/lib/vynvpn-enterprise/vynvpn-enterprise.ini";
// The public key that signs upgrade packages, root's, beside a private
// deployment's ca.pem; without the file no package is installed.
inline constexpr const char* kDaemonUpgradeKeyFile = ZV_INSTALLED_UPGRADE_KEY;
// The local authorization service's document (the provider's addresses and
// keys), a configuration file of root's alone; a missing one keeps the
// service off with an error line.
inline constexpr const char* kDaemonLocalAuthConfigFile = ZV_INSTALLED_LOCALAUTH_CONFIG;
// The product's default web-API server, the daemon's "-i".
inline constexpr const char* kDefaultApiHost = "api.vynvpn.com";

struct ServiceKeepAlive {
    bool crashed = true;
    bool network_state = true;
    bool successful_exit = true;
    bool Any() const { return crashed || network_state || successful_exit; }
};

struct ServiceJob {
    std::string label = kServiceLabel;
    std::vector<std::string> program_arguments;  // the 13 of the job; [0] the program
    ServiceKeepAlive keep_alive;
    bool run_at_load = true;
    bool disabled = false;
    // Appended to the unit's command line only: the daemon's settings file.
    std::string config_file = kDaemonConfigFile;
    // Appended to the unit's command line only: the pinned package key.
    std::string upgrade_key_file = kDaemonUpgradeKeyFile;
    // Appended to the unit's command line only: the local authorization document.
    std::string localauth_config_file = kDaemonLocalAuthConfigFile;
};

// The job as this system installs it.
ServiceJob ExpectedServiceJob(const std::string& program = kDaemonProgram,
                              const std::string& api_host = kDefaultApiHost,
                              const std::string& log_directory = kDaemonLogDirectory);

// The element after the first "-p" among the arguments after the program;
// empty when there is none.
std::string LogDirectoryOfArguments(const std::vector<std::string>& arguments);

// One argument as an ExecStart= word: "%" and "$" doubled, quoted when it
// holds white space, a quote or a backslash.
std::string SystemdWord(std::string_view argument);

// The unit file `vynvpn-enterprise.service`. `extra_service_lines` are put
// at the end of [Service] (tests add their namespace and lock folder).
std::string RenderSystemdUnit(const ServiceJob& job, const std::vector<std::string>& extra_service_lines = {});

// The XML property list (version 1.0) of the job's five keys.
std::string RenderPropertyList(const ServiceJob& job);

}  // namespace zv::platform
