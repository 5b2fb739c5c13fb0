// The daemon's service job: its two renderings against their goldens (the
// packaged unit is the rendering itself), the ExecStart words, and what
// `systemctl show` output and a runner's answers become.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "platform/process/fake_bounded_runner.h"
#include "platform/servicemgr/service_job.h"
#include "platform/servicemgr/service_manager.h"

using namespace zv::platform;

namespace {

// Reads a file below the source root as bytes, so line endings count in the comparisons. A file
// that cannot be opened gives an empty string, which is why the callers assert that the text is
// not empty before comparing: a wrong path then fails with a clear cause.
std::string ReadSource(const std::string& rel)
{
    std::ifstream in(std::string(ZV_SOURCE_ROOT) + "/" + rel, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(ServiceJob, HasTheThirteenArgumentsAndTheKeepAliveConditions)
{
    const ServiceJob job = ExpectedServiceJob();
    // The paths are spelled out instead of taken from the constants, so a build with other install
    // settings fails here rather than agreeing with itself. The order is part of the expectation.
    const std::vector<std::string> want = {"/usr/sbin/vynvpn-enterprise",
                                           "-t",
                                           "--noteskaux",
                                           "-i",
                                           "api.vynvpn.com",
                                           "-k",
                                           "0xFFFFFFF7",
                                           "-p",
                                           "/var/log/vynvpn-enterprise",
                                           "-A",
                                           "-R",
                                           "--certverify",
                                           "true"};
    EXPECT_EQ(job.program_arguments, want);
    EXPECT_EQ(job.label, "com.zovo.zudadizudid.server");
    EXPECT_TRUE(job.keep_alive.crashed && job.keep_alive.network_state && job.keep_alive.successful_exit);
    EXPECT_TRUE(job.run_at_load);
    EXPECT_FALSE(job.disabled);
    // Finds "-p" at index 7 and returns element 8.
    EXPECT_EQ(LogDirectoryOfArguments(job.program_arguments), "/var/log/vynvpn-enterprise");
}

TEST(ServiceJob, TheUnitPinsThePackageKeyBesideTheCa)
{
    const std::string unit = RenderSystemdUnit(ExpectedServiceJob());
    // The search text starts at " -f" and runs to the line break, so it fixes the order of the
    // three options and shows that nothing follows them on the ExecStart line.
    EXPECT_NE(unit.find(" -f /var/lib/vynvpn-enterprise/vynvpn-enterprise.ini --upgrade-key "
                        "/etc/vynvpn-enterprise/upgrade-key.pem --localauth-config "
                        "/etc/vynvpn-enterprise/localauth.json\n"),
              std::string::npos)
        << unit;
    // The property list keeps its thirteen arguments.
    EXPECT_EQ(RenderPropertyList(ExpectedServiceJob()).find("upgrade-key"), std::string::npos);
    EXPECT_EQ(RenderPropertyList(ExpectedServiceJob()).find("localauth"), std::string::npos);
}

TEST(ServiceJob, ThePackagedUnitIsTheRendering)
{
    const std::string packaged = ReadSource("packaging/systemd/vynvpn-enterprise.service");
    ASSERT_FALSE(packaged.empty());
    // Compared in full, comment lines included: a change to any text in RenderSystemdUnit needs
    // the same change in the packaged file.
    EXPECT_EQ(RenderSystemdUnit(ExpectedServiceJob()), packaged);
}

TEST(ServiceJob, ThePropertyListMatchesItsGolden)
{
    const std::string golden = ReadSource("platform/servicemgr/tests/golden/com.zovo.zudadizudid.server.plist");
    ASSERT_FALSE(golden.empty());
    // Compares the whole text, so the order of the keys and the tab indentation are held fixed as
    // well as the values.
    EXPECT_EQ(RenderPropertyList(ExpectedServiceJob()), golden);
}

TEST(ServiceJob, TheUnitFollowsTheDescription)
{
    ServiceJob job = ExpectedServiceJob("/opt/x/vynvpn-enterprise", "api.test", "/srv/logs");
    // With all three false Any() is false, which gives Restart=no; network_state alone decides
    // about the network-online.target lines.
    job.keep_alive = {false, false, false};
    // An empty settings path removes two things at once, the "-f" option and the StateDirectory=
    // line derived from it.
    job.config_file.clear();
    job.upgrade_key_file.clear();
    job.localauth_config_file.clear();
    const std::string unit = RenderSystemdUnit(job, {"NetworkNamespacePath=/run/netns/t1"});
    // Bounded by line breaks on both sides: the command must end at "true", with none of the three
    // file options after it, and the plain words must come out without quotes.
    EXPECT_NE(unit.find("\nExecStart=/opt/x/vynvpn-enterprise -t --noteskaux -i api.test -k 0xFFFFFFF7 -p /srv/logs "
                        "-A -R --certverify true\n"),
              std::string::npos)
        << unit;
    EXPECT_NE(unit.find("\nRestart=no\n"), std::string::npos);
    EXPECT_EQ(unit.find("network-online.target"), std::string::npos);
    EXPECT_EQ(unit.find("LogsDirectory="), std::string::npos) << "outside /var/log";
    EXPECT_EQ(unit.find("StateDirectory="), std::string::npos);
    // Shows that the extra line arrives unaltered on a line of its own.
    EXPECT_NE(unit.find("\nNetworkNamespacePath=/run/netns/t1\n"), std::string::npos);
    // run_at_load is still true, so this shows that disabled alone is enough to drop [Install].
    job.disabled = true;
    EXPECT_EQ(RenderSystemdUnit(job).find("[Install]"), std::string::npos);
}

TEST(ServiceJob, ExecStartWordsAreQuotedAndEscaped)
{
    // Each row pairs an argument with its word in the unit. Doubling alone brings no quotes (50%
    // becomes 50%%), while a space, quote, backslash or semicolon does. The empty string becomes a
    // pair of quotes.
    const struct {
        const char* in;
        const char* out;
    } rows[] = {
        {"plain", "plain"},        {"a b", "\"a b\""},      {"50%", "50%%"},   {"$HOME", "$$HOME"},
        {"q\"x", "\"q\\\"x\""},    {"back\\s", "\"back\\\\s\""}, {"", "\"\""}, {"a;b", "\"a;b\""},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(SystemdWord(row.in), row.out) << row.in;
        // What systemd shows back splits into the same word (less %/$ doubling).
        if (std::string(row.in).find_first_of("%$") == std::string::npos && *row.in) {
            // Ties the writer to the reader: for back\s the word is quoted with two backslashes,
            // and SplitCommandLine drops the quotes and turns the pair back into one. Rows with
            // "%" or "$" cannot take part, because the splitter does not undo the doubling.
            EXPECT_EQ(SplitCommandLine(SystemdWord(row.in)), std::vector<std::string>{row.in}) << row.in;
        }
    }
}

TEST(UnitViewParse, ReadsSystemctlShowOutput)
{
    // The sample holds the awkward cases together: a path= field ahead of argv[]=, a quoted folder
    // with a space in it, further fields after the command, an unknown key and a line without "=".
    const std::string text =
        "LoadState=loaded\n"
        "UnitFileState=enabled\n"
        "ActiveState=activating\n"
        "SubState=auto-restart\n"
        "FragmentPath=/etc/systemd/system/vynvpn-enterprise.service\n"
        "DropInPaths=/etc/systemd/system/vynvpn-enterprise.service.d/a.conf /run/x.conf\n"
        "Restart=on-failure\n"
        "ExecStart={ path=/usr/sbin/vynvpn-enterprise ; argv[]=/usr/sbin/vynvpn-enterprise -t -p \"/var/log/a b\" "
        "-f x ; ignore_errors=no ; start_time=[n/a] ; stop_time=[n/a] ; pid=0 ; code=(null) ; status=0/0 }\n"
        "Unknown=1\n"
        "garbage without equals\n";
    const UnitView v = ParseUnitView(text);
    EXPECT_EQ(v.load_state, "loaded");
    EXPECT_EQ(v.unit_file_state, "enabled");
    EXPECT_EQ(v.active_state, "activating");
    EXPECT_EQ(v.sub_state, "auto-restart");
    EXPECT_EQ(v.fragment_path, "/etc/systemd/system/vynvpn-enterprise.service");
    EXPECT_EQ(v.drop_in_paths.size(), 2u);
    EXPECT_EQ(v.restart, "on-failure");
    // The quoted folder comes out as one word without its quotes, and the list stops at the lone
    // ";" before ignore_errors.
    const std::vector<std::string> argv = {"/usr/sbin/vynvpn-enterprise", "-t", "-p", "/var/log/a b", "-f", "x"};
    EXPECT_EQ(v.exec_start, argv);
    // The unit is loaded and activating while it waits for its restart, which counts as coming
    // back.
    EXPECT_TRUE(UnitIsComingBack(v));
    // An empty value has no brace to start from, and empty text never enters the parsing loop;
    // both leave the fields at their empty defaults.
    EXPECT_TRUE(ParseUnitView("ExecStart=\n").exec_start.empty());
    EXPECT_TRUE(ParseUnitView("").load_state.empty());
}

TEST(SystemctlManager, AsksSystemctlWithArgumentVectorsWithinItsLimits)
{
    FakeBoundedRunner runner;
    // argv[0] is the systemctl path, so the verb is at index 1. Restart is the one verb made to
    // fail, which shows that an exit status other than 0 comes back as false.
    runner.SetHandler([](const BoundedRun& run) {
        if (run.argv[1] == "show") return FakeBoundedRunner::Exited(0, "LoadState=masked\nActiveState=inactive\n");
        return FakeBoundedRunner::Exited(run.argv[1] == "restart" ? 1 : 0);
    });
    SystemctlServiceManager m(runner, 5000, 60000);
    UnitView v;
    // The order of these four calls sets the indexes into runs below: 0 is show, 1 daemon-reload,
    // 2 enable and 3 restart.
    ASSERT_TRUE(m.Show("vynvpn-enterprise.service", v));
    EXPECT_EQ(v.load_state, "masked");
    EXPECT_TRUE(m.DaemonReload());
    EXPECT_TRUE(m.Enable("vynvpn-enterprise.service"));
    EXPECT_FALSE(m.Restart("vynvpn-enterprise.service"));
    const auto runs = runner.Runs();
    ASSERT_EQ(runs.size(), 4u);
    // Program() is asked again instead of naming a path, so the expectation holds with systemctl
    // in either folder. The unit stands after "--" as a separate argument, with no shell quoting.
    EXPECT_EQ(runs[0].argv, (std::vector<std::string>{SystemctlServiceManager::Program(), "show", "--no-pager",
                                                      std::string("--property=") + kUnitViewProperties, "--",
                                                      "vynvpn-enterprise.service"}));
    EXPECT_EQ(runs[0].limit_ms, 5000);
    // A reload concerns no single unit, so the verb itself is the last argument.
    EXPECT_EQ(runs[1].argv.back(), "daemon-reload");
    EXPECT_EQ(runs[2].argv, (std::vector<std::string>{SystemctlServiceManager::Program(), "enable", "--",
                                                      "vynvpn-enterprise.service"}));
    // The failed restart is among the runs too, and carries the longer limit for actions where
    // show had the 5000 of queries.
    EXPECT_EQ(runs[3].limit_ms, 60000);
    // Looks at element 0, so PATH has to stay first in the environment list that RunSystemctl
    // builds.
    for (const auto& r : runs) EXPECT_EQ(r.env[0], "PATH=/usr/sbin:/usr/bin:/sbin:/bin");
    // A systemctl that hangs or fails: no view.
    runner.SetHandler([](const BoundedRun&) { return FakeBoundedRunner::TimedOut(); });
    // Only the return value tells of the failure, since v still holds the masked view from the
    // first call.
    EXPECT_FALSE(m.Show("vynvpn-enterprise.service", v));
}

}  // namespace
