/*
 * Exercises the logger from its text format up to its outputs: format cases call
 * Logger::FormatLine directly, while output cases build a LoggerManager and inspect what reached a
 * stream or a log directory. Standard streams are checked by pointing the descriptor at a file for
 * the life of one manager. Managers are made through LoggerManager::Make, which reports a bad
 * configuration by returning false with an error text. The last case works on the process-wide
 * manager instead of a local one.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "localauth/logger.h"

namespace localauth {
namespace {

namespace fs = std::filesystem;

class TempDir {
public:
    TempDir()
    {
        // mkdtemp replaces the X's in place, so the template must be a writable array. On failure
        // path_ stays empty, and the destructor then removes nothing.
        char tmpl[] = "/tmp/zv_localauth_log_XXXXXX";
        path_ = ::mkdtemp(tmpl) ? tmpl : "";
    }
    ~TempDir()
    {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        if (!path_.empty()) fs::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    // A file that cannot be opened yields an empty string, the same as an empty file.
    ss << in.rdbuf();
    return ss.str();
}

// What one logger made from `output` writes to the standard stream `fd`.
std::string CaptureStream(int fd, const LogOutput& output, const std::string& msg)
{
    TempDir dir;
    const std::string file = dir.path() + "/capture";
    int cap = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The duplicate keeps the original target open while `fd` points at the capture file. Stdio
    // buffers are flushed before the switch, or text printed earlier could end up in the capture.
    int saved = ::dup(fd);
    ::fflush(nullptr);
    ::dup2(cap, fd);
    {
        // The inner scope destroys the manager before the stream is put back, so whatever it
        // writes up to its end still lands in the capture file.
        std::shared_ptr<LoggerManager> m;
        std::string error;
        EXPECT_TRUE(LoggerManager::Make({LoggerEntry{"app", {output}}}, m, error)) << error;
        // EXPECT_TRUE does not leave the function, so a failed Make still gets here; the null
        // check lets the stream be restored even then.
        if (m) m->Get("app")->Info(msg);
    }
    ::dup2(saved, fd);
    ::close(saved);
    ::close(cap);
    return ReadAll(file);
}

TEST(LocalAuthLogger, LineKeysComeInOrderThenTheLinesOwnFields)
{
    const std::string line = Logger::FormatLine(LogLevel::kWarn, 1700000000.25, "app", "hello",
                                                {{"addr", "127.0.0.1:63701"}, {"error", "taken"}},
                                                SourceLocation::current());
    // ordered_json keeps members in the order they were parsed, so walking it shows the key order
    // of the text. The timestamp's .25 is exact in binary and survives the round trip.
    ordered_json j;
    ASSERT_TRUE(ParseJson(line, j)) << line;
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"level", "ts", "logger", "caller", "msg", "addr", "error"}));
    EXPECT_EQ(j["level"], "warn");
    EXPECT_DOUBLE_EQ(j["ts"].get<double>(), 1700000000.25);
    EXPECT_EQ(j["logger"], "app");
    EXPECT_TRUE(std::regex_match(j["caller"].get<std::string>(), std::regex("tests/logger_test\\.cpp:[0-9]+")))
        << j["caller"];
    EXPECT_EQ(j["msg"], "hello");
}

TEST(LocalAuthLogger, MaskedFieldsNeverReachALine)
{
    const std::string line = Logger::FormatLine(LogLevel::kInfo, 1, "app", "m",
                                                {{"access_token", "SECRET1"}, {"code", "SECRET2"}, {"state", "SECRET3"}},
                                                SourceLocation::current());
    // The search is for the values, so a line may still name the masked keys.
    EXPECT_EQ(line.find("SECRET1"), std::string::npos) << line;
    EXPECT_EQ(line.find("SECRET2"), std::string::npos) << line;
    EXPECT_EQ(line.find("SECRET3"), std::string::npos) << line;
}

TEST(LocalAuthLogger, OutputKindsGoWhereTheySay)
{
    LogOutput err{"stderr", "", "debug", std::nullopt};
    EXPECT_NE(CaptureStream(STDERR_FILENO, err, "to-stderr").find("\"msg\":\"to-stderr\""), std::string::npos);
    // The same output is captured on the other stream: its line goes to the real stderr and stdout
    // must stay without it.
    EXPECT_EQ(CaptureStream(STDOUT_FILENO, err, "to-stderr").find("to-stderr"), std::string::npos);
    LogOutput out{"stdout", "", "info", std::nullopt};
    EXPECT_NE(CaptureStream(STDOUT_FILENO, out, "to-stdout").find("to-stdout"), std::string::npos);
    // An unknown kind is no configuration error: Make still succeeds inside CaptureStream, and the
    // line reaches neither stream.
    LogOutput odd{"syslog", "", "debug", std::nullopt};
    EXPECT_EQ(CaptureStream(STDOUT_FILENO, odd, "nowhere"), "");
    EXPECT_EQ(CaptureStream(STDERR_FILENO, odd, "nowhere"), "");
    // Below the output's level nothing is written.
    LogOutput high{"stdout", "", "error", std::nullopt};
    EXPECT_EQ(CaptureStream(STDOUT_FILENO, high, "quiet"), "");
}

TEST(LocalAuthLogger, RotatingFileIsNamedByLoggerAndHourAndIsPrivate)
{
    TempDir dir;
    std::shared_ptr<LoggerManager> m;
    std::string error;
    // The directory is padded with blanks, yet the file must appear under dir.path(), so the path
    // has to be trimmed before use.
    LogOutput o{"file", "  " + dir.path() + "  ", "debug", RotateSection{1, 2}};
    ASSERT_TRUE(LoggerManager::Make({LoggerEntry{"app", {o}}}, m, error)) << error;
    m->Get("app")->Info("first");
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
    ASSERT_EQ(names.size(), 1u);
    // Just the ten digits are checked, not their value, so the test does not depend on the clock.
    EXPECT_TRUE(std::regex_match(names[0], std::regex("app-[0-9]{10}\\.log"))) << names[0];
    struct stat st {};
    ASSERT_EQ(::stat((dir.path() + "/" + names[0]).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Past one megabyte the file is kept aside; at most two such remain.
    const std::string big(300 * 1024, 'x');
    // Each line is a little over 307200 bytes, so three fit into 1048576 and a fourth does not.
    // Sixteen lines need six files; the current one and the two newest kept aside make the three
    // counted below.
    for (int i = 0; i < 16; ++i) m->Get("app")->Info(big);
    size_t files = 0;
    for (const auto& e : fs::directory_iterator(dir.path())) {
        ++files;
        EXPECT_LE(e.file_size(), (1u << 20)) << e.path();
    }
    EXPECT_EQ(files, 3u);
}

TEST(LocalAuthLogger, PlainFileAndItsFailures)
{
    TempDir dir;
    std::shared_ptr<LoggerManager> m;
    std::string error;
    // Without a rotate section the file has the fixed name <logger>.log.
    ASSERT_TRUE(LoggerManager::Make({LoggerEntry{"service", {LogOutput{"file", dir.path(), "info", std::nullopt}}}},
                                    m, error))
        << error;
    m->Get("service")->Debug("dropped");
    m->Get("service")->Error("kept");
    const std::string text = ReadAll(dir.path() + "/service.log");
    EXPECT_EQ(text.find("dropped"), std::string::npos);
    EXPECT_NE(text.find("\"level\":\"error\""), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat((dir.path() + "/service.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(m->IsExists("service"));
    EXPECT_FALSE(m->IsExists("app"));
    // Get on an unknown name returns a logger that drops its lines, not null, so callers may chain
    // calls on it.
    EXPECT_TRUE(m->Get("app")->drops_everything());

    // A path of blanks counts as no path at all.
    EXPECT_FALSE(LoggerManager::Make({LoggerEntry{"app", {LogOutput{"file", " \t", "info", std::nullopt}}}}, m, error));
    EXPECT_EQ(error, "Not specified file savepath");
    // A planted link is not followed.
    ASSERT_EQ(::symlink("/etc/passwd", (dir.path() + "/app.log").c_str()), 0);
    EXPECT_FALSE(LoggerManager::Make({LoggerEntry{"app", {LogOutput{"file", dir.path(), "info", std::nullopt}}}}, m,
                                     error));
    // A directory that does not exist is reported as a failure too.
    EXPECT_FALSE(LoggerManager::Make(
        {LoggerEntry{"app", {LogOutput{"file", dir.path() + "/missing", "info", std::nullopt}}}}, m, error));
}

TEST(LocalAuthLogger, WithoutAManagerEveryLineIsDropped)
{
    // With no manager set, AppLogger still returns a usable logger, so code that logs needs no
    // check of its own.
    SetLoggerManager(nullptr);
    EXPECT_TRUE(AppLogger()->drops_everything());
    AppLogger()->Info("nowhere");
}

}  // namespace
}  // namespace localauth
