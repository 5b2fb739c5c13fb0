/*
 * Turns a ServiceJob into two texts, a systemd unit and an XML property list. ExpectedServiceJob
 * fills in the arguments and leaves the other fields to the struct's defaults. The unit renderer
 * passes each argument through SystemdWord, appends the options for the job's files and derives
 * the state and log directories from the paths; the property list carries the arguments alone.
 * LogDirectoryOfArguments also serves CheckUnitView, so rendering and checking find the log folder
 * by the same rule. No state is kept: equal jobs give equal text, which the comparison with the
 * packaged unit relies on.
 */
#include "platform/servicemgr/service_job.h"

#include "base/str_util.h"

namespace zv::platform {

namespace {

// The part of `path` below `root` ("/var/log/x" below "/var/log/" is "x");
// empty when it does not lie there.
std::string Below(const std::string& path, std::string_view root)
{
    // A path equal to the root also gives an empty result, as nothing lies below it. The root must
    // end in "/", or "/var/logs" would count as lying below "/var/log".
    if (path.size() <= root.size() || path.compare(0, root.size(), root) != 0) return "";
    return path.substr(root.size());
}

// A property list writes a boolean as an empty element, so the whole tag is returned and must not
// go through XmlEscape.
const char* Bool(bool b) { return b ? "<true/>" : "<false/>"; }

}  // namespace

ServiceJob ExpectedServiceJob(const std::string& program, const std::string& api_host, const std::string& log_directory)
{
    ServiceJob job;
    // The program has to stay first, because CheckUnitView compares element 0 with it, and the
    // folder has to follow "-p" directly for LogDirectoryOfArguments to find it.
    job.program_arguments = {program, "-t",  "--noteskaux", "-i", api_host,        "-k",  "0xFFFFFFF7",
                             "-p",    log_directory, "-A",  "-R", "--certverify", "true"};
    return job;
}

std::string LogDirectoryOfArguments(const std::vector<std::string>& arguments)
{
    // Starts at 1 to pass over the program, and stops one short of the end, so a trailing "-p"
    // without a value gives the empty result instead of a read past the end.
    for (size_t i = 1; i + 1 < arguments.size(); ++i)
        if (arguments[i] == "-p") return arguments[i + 1];
    return "";
}

std::string SystemdWord(std::string_view argument)
{
    std::string out;
    // An empty argument needs quotes to remain a word; bare, it would vanish from the command
    // line.
    bool quote = argument.empty();
    for (char c : argument) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '"' || c == '\'' || c == '\\' || c == ';') quote = true;
        // The first of the two characters; the append at the end of the loop adds the second, so
        // 50% becomes 50%%. Left single, systemd would expand "%" as a specifier and "$" as a
        // variable.
        if (c == '%' || c == '$') out += c;
        if (c == '"' || c == '\\') out += '\\';
        // A raw line break would end the ExecStart= line, so it is written as backslash and n,
        // inside the quotes switched on above.
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return quote ? "\"" + out + "\"" : out;
}

std::string RenderSystemdUnit(const ServiceJob& job, const std::vector<std::string>& extra_service_lines)
{
    std::string exec;
    for (const std::string& a : job.program_arguments) exec += (exec.empty() ? "" : " ") + SystemdWord(a);
    // Each of the three file options is left out when its path is empty. They are added here and
    // not to program_arguments, which keeps them out of the property list.
    if (!job.config_file.empty()) exec += " -f " + SystemdWord(job.config_file);
    if (!job.upgrade_key_file.empty()) exec += " --upgrade-key " + SystemdWord(job.upgrade_key_file);
    if (!job.localauth_config_file.empty())
        exec += " --localauth-config " + SystemdWord(job.localauth_config_file);
    // LogsDirectory= takes a path relative to /var/log. A folder elsewhere, such as /srv/logs,
    // gives an empty string here and no such line below.
    const std::string logs = Below(LogDirectoryOfArguments(job.program_arguments), "/var/log/");
    std::string state = Below(job.config_file, "/var/lib/");
    const size_t slash = state.find('/');  // the settings file lies in a folder of its own
    // Keeps the first folder only: vynvpn-enterprise/vynvpn-enterprise.ini becomes
    // vynvpn-enterprise. A file directly in /var/lib has no slash left and yields no
    // StateDirectory=.
    state = slash == std::string::npos ? "" : state.substr(0, slash);

    std::string u =
        "# The vynvpn-enterprise service daemon as a systemd unit, rendered from the\n"
        "# daemon's service job (platform/servicemgr/service_job.cpp): the desktop\n"
        "# application checks the installed unit against the same description and its\n"
        "# repair program writes this text. Change the description, not this file.\n"
        "# Server certificates are checked from the start (\"--certverify true\"); a\n"
        "# private deployment with its own CA adds \"--cafile /etc/vynvpn-enterprise/ca.pem\".\n"
        "# Upgrade packages the desktop application hands over are installed only\n"
        "# when signed with the key of /etc/vynvpn-enterprise/upgrade-key.pem (a\n"
        "# public key of root's, writable by no one else); without it none is.\n"
        "# The local authorization service reads its provider's addresses and keys\n"
        "# from /etc/vynvpn-enterprise/localauth.json (root's alone, 0600).\n"
        "#\n"
        "# Exit status 255 means a bad command line or a second instance, which a\n"
        "# restart cannot mend; a crash (status 1) is restarted.\n"
        "#\n"
        "# No PrivateTmp=: the desktop application reads the daemon's lock files in /tmp.\n"
        "\n"
        "[Unit]\n"
        "Description=vynvpn enterprise virtual-network service\n";
    if (job.keep_alive.network_state) u += "After=network-online.target\nWants=network-online.target\n";
    u += "\n[Service]\nType=simple\n";
    if (!state.empty()) u += "StateDirectory=" + state + "\n";
    if (!logs.empty()) u += "LogsDirectory=" + logs + "\n";
    u += "ExecStart=" + exec + "\n";
    // One keep-alive condition is enough for a restart policy; the unit does not tell the three
    // apart here.
    if (job.keep_alive.Any()) u += "Restart=on-failure\nRestartPreventExitStatus=255\n";
    else u += "Restart=no\n";
    u += "# To log in by account at start without putting the password on the command\n"
         "# line, hand it over as a credential and add\n"
         "# \"-s ACCOUNT --password-file %d/pwd\" to ExecStart:\n"
         "#LoadCredential=pwd:/etc/vynvpn-enterprise/password\n";
    // Written as given, without quoting, and before [Install], so that the lines still belong to
    // [Service].
    for (const std::string& line : extra_service_lines) u += line + "\n";
    // Without an [Install] section systemctl enable has no target to link the unit to.
    if (job.run_at_load && !job.disabled) u += "\n[Install]\nWantedBy=multi-user.target\n";
    return u;
}

std::string RenderPropertyList(const ServiceJob& job)
{
    std::string p =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\">\n"
        "<dict>\n";
    p += "\t<key>Disabled</key>\n\t" + std::string(Bool(job.disabled)) + "\n";
    p += "\t<key>KeepAlive</key>\n\t<dict>\n";
    p += "\t\t<key>Crashed</key>\n\t\t" + std::string(Bool(job.keep_alive.crashed)) + "\n";
    p += "\t\t<key>NetworkState</key>\n\t\t" + std::string(Bool(job.keep_alive.network_state)) + "\n";
    p += "\t\t<key>SuccessfulExit</key>\n\t\t" + std::string(Bool(job.keep_alive.successful_exit)) + "\n";
    p += "\t</dict>\n";
    p += "\t<key>Label</key>\n\t<string>" + common::str::XmlEscape(job.label) + "</string>\n";
    p += "\t<key>ProgramArguments</key>\n\t<array>\n";
    for (const std::string& a : job.program_arguments) p += "\t\t<string>" + common::str::XmlEscape(a) + "</string>\n";
    p += "\t</array>\n";
    p += "\t<key>RunAtLoad</key>\n\t" + std::string(Bool(job.run_at_load)) + "\n";
    p += "</dict>\n</plist>\n";
    return p;
}

}  // namespace zv::platform
