// The Debian package of scripts/package.sh as a machine meets it, on a booted
// systemd (testing/systemd): installed with apt, the unit enabled and running,
// the admin client answered, the unit, the desktop entry and its scheme
// handler as systemd and the desktop tools read them, the installed program
// started by an ordinary user on a virtual X server, and a purge that leaves
// nothing; then the signed upgrade to the next version through the installed
// program's own flow and the daemon, and the three packages they must refuse.
//
// The packages are the CI's (scripts/test.sh makes them into the tree's
// package/ folder, signed with a key made for the run); without them the
// cases skip and say how to make them.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/systemd/systemd_scene_test.h"
#include "zv_install_paths.h"
#include "zv_version.h"

namespace {

using zv_test::systemd::ExecOptions;
using zv_test::systemd::ExecResult;

constexpr const char* kUnit = "vynvpn-enterprise.service";
constexpr const char* kUser = "zvdesk";
constexpr const char* kScheme = "x-scheme-handler/x-zudadizudid-auth";

std::string Trimmed(std::string s)
{
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

std::set<std::string> LinesOf(const std::string& text)
{
    std::set<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        if (!l.empty()) out.insert(l);
    return out;
}

std::string Joined(const std::vector<std::string>& lines)
{
    std::string out;
    for (const auto& l : lines) out += "  " + l + "\n";
    return out;
}

// The package folder's files: the current version's package and the next one.
struct Packages {
    std::string current, next, next_version, key;
};

Packages FindPackages()
{
    Packages p;
    const std::string dir = ZV_PACKAGE_DIR;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
        const std::string name = e.path().filename().string();
        if (name.rfind("vynvpn_", 0) != 0 || name.size() < 11 || name.substr(name.size() - 4) != ".deb") continue;
        const std::string version = name.substr(7, name.find('_', 7) - 7);
        if (version == ZV_VERSION)
            p.current = e.path().string();
        else
            p.next = e.path().string(), p.next_version = version;
    }
    if (std::filesystem::exists(dir + "/upgrade-test-key.pem")) p.key = dir + "/upgrade-test-key.pem";
    return p;
}

class DebianPackageOnSystemd : public zv_test::systemd::SystemdSceneTest {
protected:
    void SetUp() override
    {
        packages_ = FindPackages();
        if (packages_.current.empty())
            GTEST_SKIP() << "no package of version " ZV_VERSION " in " ZV_PACKAGE_DIR
                            " (scripts/test.sh makes it: scripts/package.sh --out " ZV_PACKAGE_DIR " --sign KEY)";
        SystemdSceneTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        SeedPackageDatabase();
    }
    void TearDown() override
    {
        SystemdSceneTest::TearDown();
        if (IsSkipped()) return;
        // Whatever a failed case left, the next starts from no package.
        Sh("DEBIAN_FRONTEND=noninteractive apt-get purge -y -q vynvpn >/dev/null 2>&1; true");
    }

    // The container's /var starts empty: it gets the machine's package
    // database (a copy, through the build tree, which is bound in) so apt
    // finds the libraries the package depends on installed, as they are.
    void SeedPackageDatabase()
    {
        static bool seeded = false;
        if (seeded) return;
        const std::string tar = std::filesystem::current_path().string() + "/host-packages.tar";
        const ExecResult here = zv_test::systemd::Scene::RunHere(
            {"tar", "-C", "/", "-cf", tar, "var/lib/dpkg", "etc/dpkg", "etc/apt", "etc/alternatives"}, ExecOptions{});
        ASSERT_TRUE(here.ok()) << here.output;
        // The machine's owner overrides name its own groups, which the
        // container lacks, and its package manager's hooks talk to services
        // that do not run in there. A machine built as a container image
        // forbids maintainer scripts to start services (policy-rc.d); the
        // container's /usr is an overlay, so its copy can go, as on a desktop.
        // ldconfig brings the library links to what its trigger (run by the
        // package, which ships a library) makes of them.
        const ExecResult r = Sh("set -e; tar -C / -xf " + tar +
                                "; : > /var/lib/dpkg/statoverride; rm -f /etc/apt/apt.conf.d/20packagekit"
                                " /usr/sbin/policy-rc.d; ldconfig"
                                "; mkdir -p /var/cache/apt/archives/partial /var/lib/apt/lists/partial /var/log/apt");
        std::filesystem::remove(tar);
        ASSERT_TRUE(r.ok()) << r.output;
        seeded = true;
    }

    static std::string Show(const std::string& property)
    {
        return Trimmed(Exec({"systemctl", "show", "--property=" + property, "--value", "--", kUnit}).output);
    }
    static bool WaitFor(const std::function<bool()>& done, int seconds = 30)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < until) {
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return done();
    }
    static bool UnitActive()
    {
        return Trimmed(Exec({"systemctl", "is-active", kUnit}).output) == "active" && Show("MainPID") != "0";
    }
    static ExecResult Apt(const std::string& args)
    {
        ExecOptions o;
        o.limit = std::chrono::seconds(180);
        return Sh("DEBIAN_FRONTEND=noninteractive apt-get " + args + " -o Dpkg::Use-Pty=0 2>&1", o);
    }
    // Every file, folder and link of the system's trees, but the logs and
    // caches of the package tools themselves and of systemd.
    static std::set<std::string> Listing()
    {
        ExecOptions o;
        o.limit = std::chrono::seconds(120);
        const ExecResult r = Sh("find /etc /usr /var /opt /srv 2>/dev/null", o);
        std::set<std::string> out;
        for (const std::string& l : LinesOf(r.output)) {
            static const char* const kChurn[] = {
                "/var/lib/dpkg", "/var/cache/", "/var/lib/apt", "/var/log/", "/var/tmp", "/var/lib/systemd/catalog",
                "/var/lib/systemd/random-seed", "/var/lib/systemd/timers", "/var/lib/systemd/coredump",
                "/etc/ld.so.cache", "/usr/share/applications/mimeinfo.cache",
                "/usr/share/icons/hicolor/icon-theme.cache", "/var/lib/polkit-1", "/var/lib/private",
                "/var/lib/systemd/linger", "/var/lib/systemd/pstore", "/var/lib/dbus"};
            bool churn = false;
            for (const char* c : kChurn) churn = churn || l.rfind(c, 0) == 0;
            if (!churn) out.insert(l);
        }
        return out;
    }

    Packages packages_;
};

TEST_F(DebianPackageOnSystemd, InstallsRunsAndPurgesLeavingNothing)
{
    const std::set<std::string> before = Listing();
    ASSERT_GT(before.size(), 1000u) << "the listing of the container's trees came out short";

    ExecResult r = Apt("install -y -q " + packages_.current);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output.find("dpkg: error"), std::string::npos) << r.output;

    // The unit: enabled, started by the package, running the installed daemon.
    ASSERT_TRUE(WaitFor(UnitActive)) << Exec({"systemctl", "status", "--no-pager", kUnit}).output;
    EXPECT_EQ(Trimmed(Exec({"systemctl", "is-enabled", kUnit}).output), "enabled");
    EXPECT_EQ(Show("FragmentPath"), ZV_INSTALLED_UNIT);
    EXPECT_EQ(Trimmed(Exec({"readlink", "/proc/" + Show("MainPID") + "/exe"}).output), ZV_INSTALLED_DAEMON);
    r = Exec({"systemd-analyze", "verify", ZV_INSTALLED_UNIT});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output.find("vynvpn-enterprise"), std::string::npos) << "a complaint about the unit:\n" << r.output;

    // The fonts of the build tree's screens come with the package: the
    // program's "Sans Serif" is DejaVu Sans, its Chinese texts WenQuanYi Micro Hei.
    r = Exec({"dpkg-query", "-W", "-f", "${Depends}", "vynvpn"});
    for (const char* font : {"fonts-dejavu-core", "fonts-wqy-microhei"})
        EXPECT_NE(r.output.find(font), std::string::npos) << r.output;
    EXPECT_EQ(Exec({"fc-match", "-f", "%{family[0]}", "Sans Serif"}).output, "DejaVu Sans");
    EXPECT_EQ(Exec({"fc-match", "-f", "%{family[0]}", "WenQuanYi Micro Hei"}).output, "WenQuanYi Micro Hei");

    // The admin client answers (its RPC comes up a moment after the start).
    ExecResult status;
    EXPECT_TRUE(WaitFor([&] {
        status = Exec({"vynvpn-cli", "status"});
        return status.ok();
    })) << status.output;
    EXPECT_NE(status.output.find("\"return\":true"), std::string::npos) << status.output;

    // Installed files: root's, none writable by group or others; the
    // daemon's pinned key root's alone to write.
    r = Sh("dpkg -L vynvpn | while read -r f; do [ -e \"$f\" ] && stat -c '%U:%G %A %n' \"$f\"; done");
    ASSERT_TRUE(r.ok()) << r.output;
    std::vector<std::string> wrong;
    for (const std::string& l : LinesOf(r.output)) {
        const std::string mode = l.substr(l.find(' ') + 1, 10);
        if (l.rfind("root:root ", 0) != 0 || (mode[0] != 'l' && (mode[5] == 'w' || mode[8] == 'w')))
            wrong.push_back(l);
    }
    EXPECT_TRUE(wrong.empty()) << "not root's, or writable by others:\n" << Joined(wrong);
    for (const char* f : {ZV_INSTALLED_DAEMON, ZV_INSTALLED_CLI, ZV_INSTALLED_APP, ZV_INSTALLED_REPAIR,
                          ZV_INSTALLED_DESKBRIDGE, ZV_INSTALLED_UNIT})
        EXPECT_TRUE(Exec({"test", "-f", f}).ok()) << f << " is not installed";
    r = Exec({"grep", "-c", ZV_INSTALLED_REPAIR, "/usr/share/polkit-1/actions/com.zovo.zudadizudid.repair.policy"});
    EXPECT_EQ(Trimmed(r.output), "1") << "the policy does not name the installed repair program";
    // The local authorization document: a conffile of root's alone, which the daemon took.
    EXPECT_EQ(Trimmed(Exec({"stat", "-c", "%U %a", ZV_INSTALLED_LOCALAUTH_CONFIG}).output), "root 600");
    EXPECT_NE(Exec({"cat", "/var/lib/dpkg/info/vynvpn.conffiles"}).output.find(ZV_INSTALLED_LOCALAUTH_CONFIG),
              std::string::npos);
    EXPECT_EQ(Trimmed(Exec({"stat", "-c", "%U %a", ZV_INSTALLED_PROVIDER_SETTINGS}).output), "root 644");
    EXPECT_NE(Exec({"cat", "/var/lib/dpkg/info/vynvpn.conffiles"}).output.find(ZV_INSTALLED_PROVIDER_SETTINGS),
              std::string::npos);
    r = Sh("journalctl --no-pager -o cat -u vynvpn-enterprise");
    EXPECT_EQ(r.output.find("--localauth-config"), std::string::npos) << r.output;
    if (!packages_.key.empty()) {
        EXPECT_EQ(Trimmed(Exec({"stat", "-c", "%U %a", ZV_INSTALLED_UPGRADE_KEY}).output), "root 644");
        EXPECT_NE(Exec({"cat", "/var/lib/dpkg/info/vynvpn.conffiles"}).output.find(ZV_INSTALLED_UPGRADE_KEY),
                  std::string::npos);
    }

    // The desktop entry and the sign-in callback's scheme, as the desktop reads them.
    const std::string entry = "/usr/share/applications/com.zovo.teskbox.razeduzo.desktop";
    r = Exec({"desktop-file-validate", entry});
    EXPECT_TRUE(r.ok() && r.output.empty()) << r.output;
    r = Sh(std::string("id ") + kUser + " >/dev/null 2>&1 || useradd -m " + kUser);
    ASSERT_TRUE(r.ok()) << r.output;
    ExecOptions as_user;
    as_user.user = kUser;
    as_user.cwd = std::string("/home/") + kUser;
    r = Exec({"xdg-mime", "query", "default", kScheme}, as_user);
    EXPECT_EQ(Trimmed(r.output), "com.zovo.teskbox.razeduzo.desktop") << r.output;
    EXPECT_TRUE(Exec({"test", "-f", "/usr/share/icons/hicolor/scalable/apps/com.zovo.teskbox.razeduzo.svg"}).ok());

    // The program from /usr/bin as that user: the daemon's link ready and the
    // desk bridge loaded from the installed path.
    as_user.limit = std::chrono::seconds(150);
    r = Exec({std::string(ZV_SOURCE_ROOT) + "/packaging/debian/tests/installed_app.sh", "90"}, as_user);
    std::cout << r.output;
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("[DeskBridge] module loaded - " ZV_INSTALLED_DESKBRIDGE), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("program: pid"), std::string::npos);
    EXPECT_NE(r.output.find(ZV_INSTALLED_APP), std::string::npos) << "not the installed program" << r.output;
    // The user's own files, which the purge must leave.
    r = Sh(std::string("ls -d /home/") + kUser + "/.local/state/Razeduzo");
    EXPECT_TRUE(r.ok()) << "the program kept no state of the user's: " << r.output;

    // Purge: no file of the package, no unit, no state of the daemon's; the user's files stay.
    r = Apt("purge -y -q vynvpn");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(Trimmed(Exec({"systemctl", "show", "--property=LoadState", "--value", "--", kUnit}).output),
              "not-found");
    EXPECT_FALSE(Exec({"pgrep", "-x", "vynvpn-enterpri"}).ok()) << "the daemon still runs";
    const std::set<std::string> after = Listing();
    std::vector<std::string> added, removed;
    std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(added));
    std::set_difference(before.begin(), before.end(), after.begin(), after.end(), std::back_inserter(removed));
    // The user made for the run is no file of the package.
    std::erase_if(added, [](const std::string& l) {
        return l.rfind(std::string("/home/") + kUser, 0) == 0 || l.rfind("/etc/passwd", 0) == 0 ||
               l.rfind("/etc/group", 0) == 0 || l.rfind("/etc/shadow", 0) == 0 || l.rfind("/etc/gshadow", 0) == 0 ||
               l.rfind("/etc/subuid", 0) == 0 || l.rfind("/etc/subgid", 0) == 0 || l == "/var/mail/" + std::string(kUser) ||
               l.rfind("/var/spool/mail/", 0) == 0;
    });
    EXPECT_TRUE(added.empty()) << "left after the purge:\n" << Joined(added);
    EXPECT_TRUE(removed.empty()) << "gone after the purge that were there before:\n" << Joined(removed);
    EXPECT_TRUE(Sh(std::string("test -d /home/") + kUser + "/.local/state/Razeduzo").ok())
        << "the purge removed the user's own files";
    std::cout << "listing: " << before.size() << " entries before the install, " << after.size()
              << " after the purge" << std::endl;
}

// The upgrade as the desktop's user meets it: the installed program, on the
// user's desktop at the machine's seat and driven from outside it (keys and
// clicks through the X server), signs alice in through its form; its update
// check shows the test peer's offer of the next version, "Download and
// install" fetches the package and its signature into the user's cache folder
// and asks the daemon, which checks it against the pinned key and installs it
// with dpkg; the unit restarts on the new version and the program, running
// all along, links to it again, still signed in. A package signed with
// another key and one with a changed byte are refused by the daemon, one
// without a signature by the program's download already (and by the daemon
// when asked all the same); each time the program tells the user and the old
// version keeps running. A PNG of the screen for each step.
TEST_F(DebianPackageOnSystemd, UpgradesThroughTheDaemonOnlyWithThePinnedKeysSignature)
{
    if (packages_.next.empty() || !std::filesystem::exists(packages_.next + ".sig") ||
        !std::filesystem::exists(packages_.current + ".sig"))
        GTEST_SKIP() << "no signed package of the next version in " ZV_PACKAGE_DIR " (scripts/test.sh makes it)";
    ExecResult r = Apt("install -y -q " + packages_.current);
    ASSERT_EQ(r.status, 0) << r.output;
    ASSERT_TRUE(WaitFor(UnitActive)) << Exec({"systemctl", "status", "--no-pager", kUnit}).output;
    const std::string first_pid = Show("MainPID");
    // The administrator's note in the pinned key, which the upgrade must keep.
    ASSERT_TRUE(Sh("echo '# pinned by the administrator of this machine' >> " ZV_INSTALLED_UPGRADE_KEY).ok());

    // The test peer in the container, offering what lies in its folder.
    const std::string peer_dir = "/var/lib/zv-upgrade-peer";
    const std::string published = peer_dir + "/vynvpn_" + packages_.next_version + "_amd64.deb";
    r = Sh("set -e; mkdir -p -m 0755 " + peer_dir + "; cp " + packages_.next + " " + packages_.next + ".sig " +
           peer_dir + "/; systemd-run --quiet --unit=zv-upgrade-peer --property=StandardOutput=journal -- " +
           ZV_PROVIDER_PEER + " --fixture " + ZV_SOURCE_ROOT + "/testing/fixtures/webapi_fixture.json --ca-out " +
           peer_dir + "/ca.pem --ready-file " + peer_dir + "/ready --upgrade-package " + published);
    ASSERT_TRUE(r.ok()) << r.output;
    ASSERT_TRUE(WaitFor([&] { return Exec({"test", "-s", peer_dir + "/ready"}).ok(); }, 60))
        << Sh("journalctl --no-pager -u zv-upgrade-peer | tail -n 30").output;
    const std::string port =
        Trimmed(Sh("journalctl --no-pager -o cat -u zv-upgrade-peer | sed -n 's|^web api listening on https://127.0.0.1:||p' | head -n 1").output);
    ASSERT_FALSE(port.empty()) << Sh("journalctl --no-pager -u zv-upgrade-peer").output;

    // What the version check offers.
    const std::string curl = "curl -sS --fail --max-time 20 --cacert " + peer_dir + "/ca.pem ";
    r = Sh(curl + "https://127.0.0.1:" + port + "/softwares/RUZ_ENT_VISITOR_MAC_LOCAL/publish");
    ASSERT_TRUE(r.ok()) << r.output;
    EXPECT_NE(r.output.find("\"versionno\":\"" + packages_.next_version + "\""), std::string::npos) << r.output;
    const std::string offer = r.output;
    r = Sh("printf '%s' '" + offer + "' | jq -r .version.downloadurl");
    const std::string url = Trimmed(r.output);
    ASSERT_NE(url.find("/downloads/vynvpn_" + packages_.next_version + "_amd64.deb"), std::string::npos) << offer;
    EXPECT_EQ(Trimmed(Sh("printf '%s' '" + offer + "' | jq -r .version.md5").output).size(), 32u) << offer;

    // The desktop user's program reaches the peer: the provider settings the
    // package installed, pointed at the peer as an administrator points them
    // at a provider, with the peer's CA as the one to trust; a default route
    // (the container has loopback alone, and the program holds back its
    // requests while there is no way out); alice's password in a file of the
    // user's own, typed into the form from there.
    ASSERT_TRUE(Sh(std::string("id ") + kUser + " >/dev/null 2>&1 || useradd -m " + kUser).ok());
    const std::string home = std::string("/home/") + kUser;
    const std::string api = "127.0.0.1:" + port;
    r = Sh("set -e; ip route replace default dev lo; jq -n --arg api " + api + " --arg ca " + peer_dir +
           "/ca.pem '{dispatch_gateway: $api, dispatch_test_gateway: $api, product_api_host: $api,"
           " sdwan_api_host: $api, ca_file: $ca, trusted_service_domains: [\"127.0.0.1\"], passport_web_host: $api}' > " +
           std::string(ZV_INSTALLED_PROVIDER_SETTINGS) + "; (umask 077; grep -E '\"account\": \"alice\"' " +
           ZV_SOURCE_ROOT "/testing/fixtures/webapi_fixture.json | head -n 1 |"
           " sed -n 's/.*\"password\": \"\\([^\"]*\\)\".*/\\1/p' > " + home + "/alice.pw); chown " + kUser + " " +
           home + "/alice.pw; test -s " + home + "/alice.pw");
    ASSERT_TRUE(r.ok()) << r.output;

    // The user's desktop, in a session at the machine's seat as a display
    // manager opens it (the daemon takes upgrade requests from the console's
    // user alone), with the installed program started on it.
    r = Sh("systemd-run --quiet --unit=zv-upgrade-app --uid=" + std::string(kUser) +
           " --property=PAMName=login --property=Environment=XDG_SEAT=seat0 --property=Environment=XDG_SESSION_TYPE=x11"
           // (What it prints: in the session's own scope, the unit's journal misses it.)
           " --property=StandardOutput=append:/var/log/zv-upgrade-app.out --property=StandardError=append:/var/log/zv-upgrade-app.out"
           " --property=Environment=HOME=" + home + " --property=WorkingDirectory=" + home + " -- " + ZV_SOURCE_ROOT +
           "/packaging/debian/tests/installed_desktop.sh 480");
    ASSERT_TRUE(r.ok()) << r.output;
    const std::string app_journal = "tail -n 40 /var/log/zv-upgrade-app.out";
    ASSERT_TRUE(WaitFor([&] { return Exec({"test", "-e", home + "/.desktop/ready"}).ok(); }, 120))
        << Sh(app_journal).output;
    const std::string app_pid =
        Trimmed(Sh("pgrep -u " + std::string(kUser) + " -x Razeduzo_downlo | head -n 1").output);
    ASSERT_FALSE(app_pid.empty()) << Sh(app_journal).output;
    EXPECT_EQ(Trimmed(Exec({"readlink", "/proc/" + app_pid + "/exe"}).output), ZV_INSTALLED_APP);

    ExecOptions as_user;
    as_user.user = kUser;
    as_user.cwd = home;
    as_user.env = {"HOME=" + home};
    as_user.limit = std::chrono::seconds(60);
    auto ui = [&](std::vector<std::string> args) {
        args.insert(args.begin(), std::string(ZV_SOURCE_ROOT) + "/packaging/debian/tests/installed_ui.sh");
        return Exec(args, as_user);
    };
    const std::string app_log = home + "/.local/state/Razeduzo/logs/Razeduzo_$(date +%Y-%m-%d).log";
    auto app_lines = [&](const std::string& pattern) {
        return std::atoi(Sh("grep -c -- '" + pattern + "' " + app_log + " || true").output.c_str());
    };
    auto app_tail = [&] { return Sh("tail -n 40 " + app_log + " | cut -c1-220").output; };
    // Each step's PNG of the whole screen, kept with the build's other screens.
    const std::string screens = std::string(ZV_SCREENS_DIR) + "/debian_package_upgrade";
    std::filesystem::remove_all(screens);
    std::filesystem::create_directories(screens);
    auto keep = [&](const std::string& step, bool taken = false) {
        ExecResult shot;
        if (!taken) {
            shot = ui({"shot", step});
            EXPECT_TRUE(shot.ok()) << shot.output;
        }
        shot = Exec({"base64", "-w0", home + "/.desktop/screens/" + step + ".png"});
        ExecOptions in;
        in.input = shot.output;
        zv_test::systemd::Scene::RunHere({"sh", "-c", "base64 -d > \"$0\"", screens + "/" + step + ".png"}, in);
        std::cout << "screen: " << screens << "/" << step << ".png" << std::endl;
    };

    // Alice signs in through the login form.
    r = ui({"sign-in", "alice", home + "/alice.pw"});
    ASSERT_TRUE(r.ok()) << r.output;
    ASSERT_TRUE(WaitFor([&] { return app_lines("登录后信息拉取完成，failedCount=0") > 0; }, 60)) << app_tail();
    // A new user's first sign-in points at the profile button: "Got it".
    std::this_thread::sleep_for(std::chrono::seconds(2));
    keep("signed-in");
    EXPECT_TRUE(ui({"click", "294", "111"}).ok());
    // Then the home advert over the window (the dialog queue shows one pop-up
    // at a time, so the update offer would wait behind it): its close button
    // at the top right of the 360 x 190 panel centred on the content.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_TRUE(ui({"click", "558", "200"}).ok());
    std::this_thread::sleep_for(std::chrono::seconds(1));
    keep("advert-closed");

    // The program's update check and its offer, then "Download and install":
    // the download window fetches the package and its signature into the
    // user's cache folder, checks the offer's MD5 and asks the daemon.
    auto offer_and_install = [&](const std::string& step, bool menu_bar) {
        const int checks = app_lines("版本检查成功");
        const int downloads = app_lines("开始下载: ");
        r = ui({menu_bar ? "menu-bar-update" : "check-update", step});
        EXPECT_TRUE(r.ok()) << r.output;
        keep(step + "-menu", true);
        EXPECT_TRUE(WaitFor([&] { return app_lines("版本检查成功") > checks; }, 30)) << app_tail();
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the offer paints
        keep(step + "-offer");
        r = ui({"press-install"});
        EXPECT_TRUE(r.ok()) << r.output;
        EXPECT_TRUE(WaitFor([&] { return app_lines("开始下载: ") > downloads; }, 30))
            << "the offer's button started no download\n"
            << app_tail();
    };
    const std::string daemon_log = "/var/log/vynvpn-enterprise/vynvpnsvr.log";
    auto refusals = [&] {
        return std::atoi(Sh("grep -c 'pkg verify failed' " + daemon_log + " || true").output.c_str());
    };
    auto requests = [&] {
        return std::atoi(Sh("grep -c '\\[rpc\\] UpgradePkg\\[' " + daemon_log + " || true").output.c_str());
    };
    auto installed_version = [] {
        return Trimmed(Exec({"dpkg-query", "-W", "-f", "${Version}", "vynvpn"}).output);
    };

    struct Refused {
        const char* name;
        std::string publish;  // as root, in the peer's folder
        const char* reason;   // in the daemon's log line; none: the program refuses it itself
    };
    const Refused refused[] = {
        {"other-key",
         "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out other.pem 2>/dev/null && cp " +
             packages_.next + " " + published + " && openssl dgst -sha256 -sign other.pem -out " + published +
             ".sig " + published + " && rm other.pem",
         "pkg verify failed: bad signature"},
        {"changed-byte",
         "cp " + packages_.next + " " + published + " && cp " + packages_.next + ".sig " + published +
             ".sig && printf '\\377' | dd of=" + published + " bs=1 seek=2000 conv=notrunc status=none",
         "pkg verify failed: bad signature"},
        {"no-signature", "cp " + packages_.next + " " + published + " && rm -f " + published + ".sig", nullptr},
    };
    for (const Refused& c : refused) {
        SCOPED_TRACE(c.name);
        ExecOptions in_peer;
        in_peer.cwd = peer_dir;
        r = Sh(c.publish, in_peer);
        ASSERT_TRUE(r.ok()) << r.output;
        const int before = refusals(), asked = requests(), results = app_lines("收到事件 event_id=148");
        offer_and_install(c.name, false);
        if (c.reason) {
            // The program asked; the daemon checked and refused; the program
            // hears the result and tells the user in its main window.
            EXPECT_TRUE(WaitFor([&] { return refusals() > before; }, 60)) << Sh("tail -n 20 " + daemon_log).output;
            EXPECT_NE(Sh("grep 'pkg verify failed' " + daemon_log + " | tail -n 1").output.find(c.reason),
                      std::string::npos)
                << Sh("grep 'pkg verify failed' " + daemon_log).output;
            EXPECT_TRUE(WaitFor([&] { return app_lines("收到事件 event_id=148") > results; }, 30)) << app_tail();
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the alert paints
            keep(std::string(c.name) + "-refused");
            EXPECT_TRUE(ui({"click", "391", "318"}).ok());  // its "Cancel"
        } else {
            // No signature to fetch: the download window says the download
            // failed, and the daemon is not asked.
            EXPECT_TRUE(WaitFor([&] { return app_lines("下载失败: HTTP 404") > 0; }, 30)) << app_tail();
            EXPECT_TRUE(WaitFor([&] { return ui({"wait-window", "400", "220", "1"}).ok(); }, 30))
                << "no download window\n" << ui({"windows"}).output << app_tail();
            std::this_thread::sleep_for(std::chrono::milliseconds(1000));  // its failure paints
            keep(std::string(c.name) + "-refused");
            EXPECT_TRUE(ui({"close-window", "400", "220"}).ok());
            EXPECT_EQ(requests(), asked) << "the program asked the daemon to install a package without a signature";
            // Asked all the same, the daemon refuses it.
            const std::string bare = peer_dir + "/unsigned.deb";
            r = Sh("cp " + packages_.next + " " + bare + " && vynvpn-cli call UpgradePkg '{\"pkg\":\"" + bare + "\"}'");
            EXPECT_TRUE(r.ok()) << r.output;
            EXPECT_TRUE(WaitFor([&] { return refusals() > before; }, 60)) << Sh("tail -n 20 " + daemon_log).output;
            EXPECT_NE(Sh("grep 'pkg verify failed' " + daemon_log + " | tail -n 1").output.find("pkg verify failed: signature"),
                      std::string::npos);
            // The program hears that result too and says so; "Cancel".
            EXPECT_TRUE(WaitFor([&] { return app_lines("收到事件 event_id=148") > results; }, 30)) << app_tail();
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            keep(std::string(c.name) + "-daemon-refused");
            EXPECT_TRUE(ui({"click", "391", "318"}).ok());
        }
        EXPECT_EQ(installed_version(), ZV_VERSION);
        EXPECT_EQ(Show("MainPID"), first_pid) << "the daemon was restarted";
        EXPECT_TRUE(Exec({"vynvpn-cli", "status"}).ok()) << "the old version stopped answering";
    }

    // The package as signed with the pinned key, offered again and taken
    // through the menu bar's item this time: installed by the daemon, the
    // unit restarted on the new version.
    r = Sh("cp " + packages_.next + " " + published + " && cp " + packages_.next + ".sig " + published + ".sig");
    ASSERT_TRUE(r.ok()) << r.output;
    const int readies = app_lines("RPC 初始化完成，状态: Ready");
    offer_and_install("signed", true);
    EXPECT_TRUE(WaitFor([&] { return installed_version() == packages_.next_version; }, 120))
        << Sh("tail -n 30 " + daemon_log + "; journalctl --no-pager -n 40").output;
    EXPECT_TRUE(WaitFor([&] { return UnitActive() && Show("MainPID") != first_pid; }, 60))
        << Exec({"systemctl", "status", "--no-pager", kUnit}).output;
    r = Exec({ZV_INSTALLED_DAEMON, "-V"});
    EXPECT_NE(r.output.find(packages_.next_version + ", date:"), std::string::npos) << r.output;
    r = Sh("journalctl --no-pager -o cat -u vynvpn-enterprise | grep '^version:' | tail -n 1");
    EXPECT_EQ(Trimmed(r.output), "version:" + packages_.next_version) << r.output;
    ExecResult status;
    EXPECT_TRUE(WaitFor([&] {
        status = Exec({"vynvpn-cli", "status"});
        return status.ok();
    })) << "the new version does not answer";
    std::cout << "vynvpn-cli status after the upgrade: " << status.output << std::endl;
    EXPECT_EQ(Sh("grep -c 'pinned by the administrator' " ZV_INSTALLED_UPGRADE_KEY).output, "1\n")
        << "the upgrade did not keep the edited configuration file";
    EXPECT_EQ(Trimmed(Exec({"systemctl", "is-enabled", kUnit}).output), "enabled");

    // The program, running all along, linked to the new daemon by itself and
    // is still alice's: no sign-in again, her console shown, and its next
    // update check answered.
    EXPECT_TRUE(WaitFor([&] { return app_lines("RPC 初始化完成，状态: Ready") > readies; }, 90))
        << "the program did not link to the new daemon\n"
        << app_tail();
    EXPECT_EQ(Trimmed(Sh("pgrep -u " + std::string(kUser) + " -x Razeduzo_downlo | head -n 1").output), app_pid)
        << "the program did not run through the upgrade";
    EXPECT_EQ(app_lines("登录后信息拉取完成，failedCount=0"), 1) << "signed in again";
    std::this_thread::sleep_for(std::chrono::seconds(2));
    keep("after-upgrade");
    const int checks = app_lines("版本检查成功");
    // Her settings menu (sign out, switch account) and the check it offers.
    EXPECT_TRUE(ui({"check-update", "after-upgrade"}).ok());
    keep("after-upgrade-menu", true);
    EXPECT_TRUE(WaitFor([&] { return app_lines("版本检查成功") > checks; }, 30)) << app_tail();

    // The desktop ends: the program quits on SIGTERM with status 0.
    Sh("touch " + home + "/.desktop/stop");
    EXPECT_TRUE(WaitFor(
        [] {
            return Trimmed(Exec({"systemctl", "show", "--property=ActiveState", "--value", "zv-upgrade-app"}).output) !=
                   "active";
        },
        60));
    const std::string app_out = Sh("cat /var/log/zv-upgrade-app.out").output;
    std::cout << app_out;
    EXPECT_EQ(Trimmed(Exec({"systemctl", "show", "--property=ExecMainStatus", "--value", "zv-upgrade-app"}).output),
              "0")
        << app_out;
    Sh("systemctl stop zv-upgrade-peer zv-upgrade-app; systemctl reset-failed zv-upgrade-peer zv-upgrade-app; rm -rf " +
       peer_dir + "; true");
}

}  // namespace
