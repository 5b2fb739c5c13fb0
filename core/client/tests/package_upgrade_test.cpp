// Upgrade packages made and signed at test time, installed into a throw-away
// dpkg root: only a copy whose signature verifies with the pinned key is
// installed, and exactly the bytes that were checked.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

#include "base/process_runner.h"
#include "core/client/package_upgrade.h"
#include "core/client/tests/common_client_fixture.h"
#include "core/client/vpn_client_settings.h"

using namespace zv_test;

namespace {

// Builds small Debian packages with the system's own tools, signs them with a key made for the
// test and hands them to VpnPackageUpgrade::Install, then looks at the result, the log and a
// private dpkg root. The fixture points the static upgrade settings at its key, work directory and
// installer, and single tests replace one of them to reach a certain failure. Two further tests
// check the installer's command line and the result event that a whole client reports.
bool RunTool(const std::vector<std::string>& argv)
{
    char out[4096] = {};
    int status = -1;
    return run_process_argv_ex(argv, &status, out, sizeof out) == PROCESSOR_OK && status == 0;
}

// The temporary stream is closed at the end of its statement, so the content is written before the
// mode is set. The explicit chmod makes the mode independent of the process's umask.
void Write(const std::string& path, const std::string& text, mode_t mode = 0644)
{
    std::ofstream(path, std::ios::binary) << text;
    ::chmod(path.c_str(), mode);
}

class PackageUpgrade : public LogCapture {
protected:
    void SetUp() override
    {
        LogCapture::SetUp();
        // The skip leaves SetUp and passes over the test body, but TearDown still runs and must
        // cope with a half-made fixture.
        if (::geteuid() != 0) GTEST_SKIP() << "installing packages needs root";
        root = dir + "/root";
        // dpkg expects this directory layout in its root. The empty status file below makes it a
        // system with no packages installed.
        for (const char* d : {"/var/lib/dpkg/info", "/var/lib/dpkg/updates", "/var/lib/dpkg/triggers"})
            std::filesystem::create_directories(root + d);
        Write(root + "/var/lib/dpkg/status", "");
        Write(root + "/var/lib/dpkg/available", "");
        ASSERT_TRUE(RunTool({"/usr/bin/openssl", "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256",
                         "-out", dir + "/key.pem"}));
        // Only the public half is given to the code under test; the private key stays with Sign.
        ASSERT_TRUE(RunTool({"/usr/bin/openssl", "pkey", "-in", dir + "/key.pem", "-pubout", "-out", dir + "/pub.pem"}));
        ::chmod((dir + "/pub.pem").c_str(), 0644);
        good = MakeDeb("zv-upgrade-good", "good");
        CVpnClientSettings::SetUpgradeKeyFile(dir + "/pub.pem");
        CVpnClientSettings::SetUpgradeDir(dir + "/work");
        // The path of the package is appended as the last argument. The options keep dpkg inside
        // the throw-away root, run package scripts without chroot and leave the system's dpkg log
        // alone.
        CVpnClientSettings::SetUpgradeInstaller(
            {"/usr/bin/dpkg", "--root=" + root, "--force-script-chrootless", "--log=/dev/null", "-i"});
    }
    void TearDown() override
    {
        CVpnClientSettings::Reset();
        LogCapture::TearDown();
    }
    // The name serves as package name and as directory of the marker file, so Installed can tell
    // from the name alone whether this package was unpacked.
    std::string MakeDeb(const std::string& name, const std::string& marker)
    {
        const std::string tree = dir + "/" + name;
        std::filesystem::create_directories(tree + "/DEBIAN");
        std::filesystem::create_directories(tree + "/usr/share/" + name);
        Write(tree + "/DEBIAN/control", "Package: " + name +
                                            "\nVersion: 1.0\nArchitecture: all\nMaintainer: t <t@t>\nDescription: t\n");
        Write(tree + "/usr/share/" + name + "/marker", marker);
        const std::string deb = dir + "/" + name + ".deb";
        EXPECT_TRUE(RunTool({"/usr/bin/dpkg-deb", "--root-owner-group", "--build", tree, deb}));
        return deb;
    }
    // Writes a detached signature over the bytes the file has now; a later change to the file
    // makes it invalid.
    void Sign(const std::string& file, const std::string& sig)
    {
        ASSERT_TRUE(RunTool({"/usr/bin/openssl", "dgst", "-sha256", "-sign", dir + "/key.pem", "-out", sig, file}));
    }
    bool Installed(const std::string& name) { return std::filesystem::exists(root + "/usr/share/" + name + "/marker"); }

    std::string root, good;
};

TEST_F(PackageUpgrade, ASignedPackageIsInstalled)
{
    Sign(good, good + ".sig");
    const VpnUpgradeResult r = VpnPackageUpgrade::Install(good);
    EXPECT_EQ(r.code, 1) << r.message << logged();
    EXPECT_EQ(r.message, "upgrade ok");
    EXPECT_TRUE(Installed("zv-upgrade-good"));
    // The private copy is gone again.
    EXPECT_TRUE(std::filesystem::is_empty(dir + "/work"));
    // owner_all is mode 0700, so other users cannot enter the directory where the private copy is
    // made.
    EXPECT_EQ(std::filesystem::status(dir + "/work").permissions(), std::filesystem::perms::owner_all);
}

// The rows run in order and build on each other's files. The unsigned row must come first, because
// the second writes good.sig, and from the third row on that signature is valid, so the later
// refusals have another cause.
TEST_F(PackageUpgrade, UnverifiedPackagesAreNeverInstalled)
{
    const std::string other = MakeDeb("zv-upgrade-other", "other");
    struct Row {
        const char* name;
        std::function<std::string()> prepare;  // the path handed in
        const char* message;
        const char* log;
    };
    const Row rows[] = {
        {"no signature", [&] { return good; }, "pkg verify failed", "pkg verify failed: signature cannot be opened"},
        {"signature of another file",
         [&] {
             // This signature is well formed and made with the right key, but over another
             // package's bytes.
             Sign(other, good + ".sig");
             return good;
         },
         "pkg verify failed", "pkg verify failed: bad signature"},
        {"symbolic link",
         [&] {
             // The link and its target both have a valid signature, so only the link itself can be
             // the reason for the refusal.
             Sign(good, good + ".sig");
             std::filesystem::create_symlink(good, dir + "/link.deb");
             Sign(good, dir + "/link.deb.sig");
             return dir + "/link.deb";
         },
         "run upgrade pkg err", "package a symbolic link"},
        {"shell character", [&] { return good + "&reboot"; }, "invalid pkg path", "invalid pkg path"},
        {"no key configured",
         [&] {
             CVpnClientSettings::SetUpgradeKeyFile("");
             return good;
         },
         "pkg verify failed", "pkg verify failed: no package key configured"},
        {"key writable by others",
         [&] {
             // Puts back the key file that the previous row removed, so that only its mode,
             // writable by everyone, is left to object to.
             CVpnClientSettings::SetUpgradeKeyFile(dir + "/pub.pem");
             ::chmod((dir + "/pub.pem").c_str(), 0666);
             return good;
         },
         "pkg verify failed", "pkg verify failed: package key not a file of root's alone"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const VpnUpgradeResult result = VpnPackageUpgrade::Install(r.prepare());
        EXPECT_EQ(result.code, 0);
        EXPECT_EQ(result.message, r.message);
        // The expected log texts all differ, so a line left by an earlier row cannot satisfy a
        // later one.
        EXPECT_TRUE(logged_has(r.log)) << logged();
        EXPECT_FALSE(Installed("zv-upgrade-good"));
    }
}

// The swap happens after the check and before the install. If the installer were handed the
// original path, the marker of zv-upgrade-evil would appear in the root.
TEST_F(PackageUpgrade, TheCheckedCopyIsWhatIsInstalledEvenWhenTheOriginalIsSwapped)
{
    const std::string evil = MakeDeb("zv-upgrade-evil", "evil");
    Sign(good, good + ".sig");
    // The installer swaps the original before it installs what it is handed.
    const std::string installer = dir + "/installer.sh";
    // $1 is the path Install hands over. With exec, dpkg takes the shell's place and its exit
    // status becomes the installer's.
    Write(installer,
          "#!/bin/sh\ncp " + evil + " " + good + "\nexec /usr/bin/dpkg --root=" + root +
              " --force-script-chrootless --log=/dev/null -i \"$1\"\n",
          0755);
    CVpnClientSettings::SetUpgradeInstaller({installer});
    const VpnUpgradeResult r = VpnPackageUpgrade::Install(good);
    EXPECT_EQ(r.code, 1) << r.message;
    EXPECT_TRUE(Installed("zv-upgrade-good"));
    EXPECT_FALSE(Installed("zv-upgrade-evil"));
}

TEST_F(PackageUpgrade, APackageOfManyBlocksIsCopiedAndCheckedWhole)
{
    // Several copy blocks of bytes that do not compress; a signature over
    // all of them, and one over all but the last byte.
    const std::string big = dir + "/big.deb";
    {
        // The inner block closes both streams, so the file is complete before openssl reads it.
        std::ifstream in(good, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::ofstream out(big, std::ios::binary);
        out << bytes;
    }
    const std::string tail = dir + "/tail.bin";
    // (3 << 20) + 123 is 3145851 bytes, an odd number, so a copy in blocks of a power of two ends
    // with a partial block.
    ASSERT_TRUE(RunTool({"/usr/bin/openssl", "rand", "-out", tail, std::to_string((3 << 20) + 123)}));
    // Signed while big.deb still equals the good package; the tail added below is not covered.
    Sign(big, big + ".sig");
    // A signed package that is not what dpkg reads still verifies: its
    // install fails in dpkg, not in the check.
    {
        std::ifstream in(tail, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::ofstream out(big, std::ios::binary | std::ios::app);
        out << bytes;
    }
    VpnUpgradeResult r = VpnPackageUpgrade::Install(big);
    EXPECT_EQ(r.message, "pkg verify failed") << logged();  // signed before the tail was added
    Sign(big, big + ".sig");
    // cmp exits with 0 only if both files are identical, so success here means an exact copy and
    // nothing is installed.
    CVpnClientSettings::SetUpgradeInstaller({"/usr/bin/cmp", big});
    r = VpnPackageUpgrade::Install(big);
    EXPECT_EQ(r.code, 1) << r.message << logged();  // the copy handed over equals the package byte for byte
    EXPECT_TRUE(std::filesystem::is_empty(dir + "/work"));
}

// The junk file carries a valid signature, so it passes the check and the failure comes from dpkg
// itself.
TEST_F(PackageUpgrade, AFailingInstallReportsTheInstallersErrorLine)
{
    const std::string junk = dir + "/junk.deb";
    Write(junk, "not a package");
    Sign(junk, junk + ".sig");
    const VpnUpgradeResult r = VpnPackageUpgrade::Install(junk);
    EXPECT_EQ(r.code, 0);
    // Leaving out the first letter lets both "Error" and "error" match.
    EXPECT_NE(r.message.find("rror"), std::string::npos) << r.message;
    // The line that mentions the error is chosen, not the last line "b". Without such a line the
    // result is empty.
    EXPECT_EQ(VpnPackageUpgrade::LastErrorLine("a\ndpkg: error processing x\nb\n"), "dpkg: error processing x");
    EXPECT_EQ(VpnPackageUpgrade::LastErrorLine("fine\n"), "");
    CVpnClientSettings::SetUpgradeInstaller({"/bin/false"});
    // /bin/false fails without printing anything, so there is no error line to report and the
    // general message is used.
    EXPECT_EQ(VpnPackageUpgrade::Install(junk).message, "upgrade error");
}

TEST(PackageUpgradeArgv, SystemdRunKeepsTheInstallOutOfTheDaemonsUnit)
{
    // The settings are static, so they are reset first to get the default installer whatever ran
    // before.
    CVpnClientSettings::Reset();
    EXPECT_EQ(VpnPackageUpgrade::InstallerArgv("/x/p", false), (std::vector<std::string>{"/usr/bin/dpkg", "-i", "/x/p"}));
    const auto argv = VpnPackageUpgrade::InstallerArgv("/x/p", true);
    ASSERT_GE(argv.size(), 4u);
    EXPECT_EQ(argv[0], "/usr/bin/systemd-run");
    // With --wait systemd-run stays until the install has ended and passes on its exit status;
    // --pipe connects the output, from which an error line can be read.
    EXPECT_NE(std::find(argv.begin(), argv.end(), "--wait"), argv.end());
    EXPECT_NE(std::find(argv.begin(), argv.end(), "--pipe"), argv.end());
    EXPECT_EQ(argv.back(), "/x/p");
}

// Sends upgrade requests through a whole client, so that the results arrive as listener events.
class ClientUpgrade : public CommonClientPeerTest<LogCapture> {};

TEST_F(ClientUpgrade, EveryRequestEndsInOneResultEvent)
{
    const std::string unsigned_pkg = dir + "/p.deb";
    Write(unsigned_pkg, "x");
    client->UpgradePkg(unsigned_pkg);
    // The path is refused for its '|' character, which gives a different message from the unsigned
    // file before it.
    client->UpgradePkg(unsigned_pkg + "|x");
    ASSERT_TRUE(listeners.WaitFor("OnUpgradeResult", 2));
    const auto results = listeners.Args("OnUpgradeResult");
    ASSERT_EQ(results.size(), 2u);
    // The event's arguments are joined as "code,message", and the results come in the order of the
    // requests.
    EXPECT_EQ(results[0], "0,pkg verify failed");
    EXPECT_EQ(results[1], "0,invalid pkg path");
}

}  // namespace
