// gtest main of the web suites: one QApplication and one page engine for the
// whole run (the engine's processes are the costly part), started under a
// temporary HOME whose NSS database trusts the run's own test CA.
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <QJsonDocument>
#include <QTimer>
#include <QVariant>
#include <QWebEnginePage>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include <gtest/gtest.h>

#include "app/foundation/runtime/runtime.h"
#include "app/shell/web/ruz_web_rendering.h"
#include "app/shell/web/tests/web_test_env.h"
#include "app/testkit/contact_sheet.h"
#include "app/widgets/theme/app_theme.h"
#include "netlibs/kwstream/tests/test_pki.h"
#include "testing/child_process.h"

namespace webtest {
namespace {

std::string g_home, g_cert, g_key, g_problem;
bool g_trusted = false;

bool WriteFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out);
}

// Writes the key unencrypted (no cipher, no password). The data pointer leads into the BIO's own
// buffer, so the text is copied out before BIO_free.
std::string KeyPem(EVP_PKEY* key)
{
    BIO* b = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(b, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* p = nullptr;
    long n = BIO_get_mem_data(b, &p);
    std::string s(p, static_cast<size_t>(n));
    BIO_free(b);
    return s;
}

// The program's path from PATH (the child is started without a search).
std::string FindProgram(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    // Empty entries are skipped by the end > start test. With "/usr/bin::/bin" the passes are 0 to
    // 8, 9 to 9 (skipped) and 10 to 14; start then becomes 15, past the size of 14, and the loop
    // ends.
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        const std::string candidate = dirs.substr(start, end - start) + "/" + name;
        if (end > start && access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return "";
}

// Runs one command to its end, for at most 20 seconds. A missing program, a failed run and a
// non-zero exit code all return false and leave the reason in g_problem, which later becomes the
// skip message.
bool RunTool(std::vector<std::string> argv, const std::string& tag)
{
    const std::string program = FindProgram(argv[0]);
    if (program.empty()) {
        g_problem = argv[0] + " not found (package libnss3-tools)";
        return false;
    }
    argv[0] = program;
    zvtest::ChildProcess child;
    if (!child.Run(argv, g_home, std::chrono::seconds(20), tag) || child.exit_code() != 0) {
        g_problem = argv[0] + " failed: " + child.Stderr();
        return false;
    }
    return true;
}

// g_trusted turns true only after both certutil calls succeed; an earlier exit leaves it false
// with a reason in g_problem. The leaf's PEM texts are stored before that, so they can be filled
// while the CA is still untrusted: ask TlsTrusted(), not whether the texts are empty.
void MakeTrustedCertificates()
{
    try {
        zvtest::KeyAndCert ca;
        ca.key = zvtest::MakeKey();
        ca.cert = zvtest::MakeCert(ca.key.get(), "Web Test CA", nullptr, true, "");
        zvtest::KeyAndCert leaf;
        leaf.key = zvtest::MakeKey();
        // Signed by the CA above and valid for both names, so one HTTPS server can play both
        // sites.
        leaf.cert = zvtest::MakeCert(leaf.key.get(), "web.test", &ca, false, "DNS:web.test,DNS:evil.test");
        g_cert = leaf.CertPem();
        g_key = KeyPem(leaf.key.get());
        const std::string caFile = g_home + "/ca.pem";
        if (!WriteFile(caFile, ca.CertPem())) {
            g_problem = "the CA file was not written";
            return;
        }
        // The page engine looks for its NSS database in this folder under HOME, which is why HOME
        // must already point to the temporary folder.
        const std::string db = g_home + "/.pki/nssdb";
        std::filesystem::create_directories(db);
        // The empty password keeps certutil from asking for one, as nobody is there to answer.
        if (!RunTool({"certutil", "-d", "sql:" + db, "-N", "--empty-password"}, "certutil-new"))
            return;
        // "C,," trusts the CA for issuing TLS server certificates and for nothing else.
        if (!RunTool({"certutil", "-d", "sql:" + db, "-A", "-t", "C,,", "-n", "web-test-ca", "-i", caFile},
                     "certutil-add"))
            return;
        g_trusted = true;
    } catch (const std::exception& e) {
        g_problem = e.what();
    }
}

}  // namespace

const std::string& Home() { return g_home; }
const std::string& LeafCertPem() { return g_cert; }
const std::string& LeafKeyPem() { return g_key; }
bool TlsTrusted() { return g_trusted; }
const std::string& TlsProblem() { return g_problem; }

// The condition is tested before the clock, so one that already holds returns true even with ms =
// 0. Each pass runs a nested event loop for about 10 ms, during which other Qt callbacks can fire.
bool Wait(const std::function<bool()>& done, int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        QEventLoop loop;
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

std::string Evaluate(QWebEnginePage* page, const std::string& script, int ms)
{
    // Shared with the callback, because the engine may answer after the wait has given up and this
    // function has returned.
    auto result = std::make_shared<std::optional<std::string>>();
    // The script is placed after "return", so it must be an expression: "window.__events || null"
    // works, a list of statements does not.
    page->runJavaScript(QString::fromStdString("JSON.stringify((function(){return " + script + ";})())"),
                        [result](const QVariant& v) { *result = v.toString().toStdString(); });
    Wait([result] { return result->has_value(); }, ms);
    return result->value_or("");
}

std::string PlainText(QWebEnginePage* page, int ms)
{
    auto result = std::make_shared<std::optional<std::string>>();
    page->toPlainText([result](const QString& text) { *result = text.toStdString(); });
    Wait([result] { return result->has_value(); }, ms);
    return result->value_or("");
}

}  // namespace webtest

int main(int argc, char** argv)
{
    char pattern[] = "/tmp/zv-web-XXXXXX";
    if (!mkdtemp(pattern))
        return 1;
    webtest::g_home = pattern;
    setenv("HOME", pattern, 1);
    // These variables would take precedence over HOME, so each gets a folder of its own inside the
    // temporary one.
    for (const char* name : {"XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"}) {
        const std::string folder = webtest::g_home + "/" + name;
        std::filesystem::create_directories(folder);
        setenv(name, folder.c_str(), 1);
    }
    // Must come before the engine starts, and after g_home and HOME are set, since the database is
    // built under them.
    webtest::MakeTrustedCertificates();

    // The final 0 keeps a platform already chosen in the environment.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Software drawing in one GPU-less engine; the sandbox needs a user
    // other than root. The test names reach the loopback servers, every
    // other name fails (the engine reads a quoted flag as one).
    if (geteuid() == 0)
        setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
    std::string flags = "--disable-gpu --disable-gpu-compositing --disable-dev-shm-usage "
                        "--host-resolver-rules=\"MAP web.test 127.0.0.1,MAP evil.test 127.0.0.1,"
                        "MAP * ~NOTFOUND,EXCLUDE 127.0.0.1\"";
    // Flags from the environment are added after the run's own instead of being replaced by them.
    if (const char* extra = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS"))
        flags += std::string(" ") + extra;
    setenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.c_str(), 1);
    // QApplication keeps references to the count and the argument array, so both live outside the
    // block that holds it. InitGoogleTest runs first and removes its own options from them.
    std::vector<char*> args(argv, argv + argc);
    int count = argc;
    args.push_back(nullptr);

    testing::InitGoogleTest(&count, args.data());
    int status;
    {
        // The inner block ends the application before the temporary HOME is removed below.
        QApplication app(count, args.data());
        // As the program chooses: software drawing without OpenGL from the platform.
        RuzWebRendering::choose();
        AppTheme::apply(app);
        Runtime::Install(std::make_shared<QtRuntime>());
        status = RUN_ALL_TESTS();
        WriteLibrarySheets();
        Runtime::Install(nullptr);
    }
    // A failed clean-up must not change the tests' exit status, so its error is dropped.
    std::error_code ignored;
    std::filesystem::remove_all(webtest::g_home, ignored);
    return status;
}
