/*
 * Exercises LogMessage's filtering, prefixes, stream list and text configuration. A message is a
 * temporary object: its constructor takes file, line and severity, text is added through stream(),
 * and its destructor sends the finished line to stderr and to each stream whose threshold allows
 * it. Thresholds, flags and streams are shared by the whole process, so the fixture resets them
 * around each test. Tests observe the output through streams that append to a string, through
 * captured stderr or through a log file.
 */
#include "netbase/logging.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <mutex>
#include <regex>
#include <thread>

#include "netbase/stream.h"
#include "netbase/tests/temp_dir.h"

namespace {

using talk_base::LogMessage;

// A stream that keeps what it is given, optionally slowly.
class RecordingStream : public talk_base::StreamInterface {
public:
    explicit RecordingStream(std::string* sink, int delay_ms = 0) : sink_(sink), delay_ms_(delay_ms) {}
    talk_base::StreamState GetState() const override { return talk_base::SS_OPEN; }
    talk_base::StreamResult Read(void*, size_t, size_t*, int*) override { return talk_base::SR_EOS; }
    talk_base::StreamResult Write(const void* data, size_t len, size_t* written, int*) override
    {
        // The delay lies inside Write, so it counts towards the time LogMessage measures for this
        // stream.
        if (delay_ms_) std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms_));
        sink_->append(static_cast<const char*>(data), len);
        *written = len;
        return talk_base::SR_SUCCESS;
    }
    void Close() override {}

private:
    // Not owned. The strings are locals of the test bodies and can be gone before TearDown removes
    // the stream, so the stream's destructor must not touch them.
    std::string* sink_;
    int delay_ms_;
};

class LogMessageTest : public ::testing::Test {
protected:
    // Runs before as well as after each test, so state left by other code in the same program
    // cannot leak in.
    void SetUp() override { Reset(); }
    void TearDown() override { Reset(); }
    static void Reset()
    {
        // Drops the streams added so far along with their thresholds; a null replacement leaves
        // the list empty.
        LogMessage::ReplaceStreams(nullptr, talk_base::NO_LOGGING);
        LogMessage::SetContextSeverity(talk_base::LS_WARNING);
        LogMessage::SetDebugSeverity(talk_base::NO_LOGGING);
        LogMessage::SetTimestampFlag(false);
        LogMessage::SetDateFlag(false);
        LogMessage::SetThreadFlag(false);
    }
};

TEST_F(LogMessageTest, InitialStateBuildsTheContextPrefixAndWritesNowhere)
{
    // Each message below stands in its own braces. The line is written when the object is
    // destroyed, which has to happen before the captured text is fetched.
    testing::internal::CaptureStderr();
    { LogMessage("a/b/net.cc", 12, talk_base::LS_WARNING).stream() << "hello"; }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    LogMessage::SetDebugSeverity(talk_base::LS_INFO);
    testing::internal::CaptureStderr();
    { LogMessage("a/b/net.cc", 12, talk_base::LS_WARNING).stream() << "hello"; }
    { LogMessage("a\\b\\c.cc", 3, talk_base::LS_INFO).stream() << "below the context threshold"; }
    { LogMessage("x.cc", 1, talk_base::LS_VERBOSE).stream() << "below the debug threshold"; }
    // Two thresholds act here. The debug one decides what reaches stderr, so the verbose line is
    // missing; the context one, LS_WARNING, decides which lines get the "Warning(file:line)"
    // prefix, so the info line appears bare.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Warning(net.cc:12): hello\nbelow the context threshold\n");
}

TEST_F(LogMessageTest, StreamsGetTheLinesTheirThresholdsAllowAndTheErrorPart)
{
    std::string low, high;
    auto* a = new RecordingStream(&low);
    auto* b = new RecordingStream(&high);
    LogMessage::AddStream(a, talk_base::LS_VERBOSE);
    LogMessage::AddStream(b, talk_base::LS_ERROR);
    // Null asks for the lowest threshold among the streams, while a stream's own address asks for
    // that stream.
    EXPECT_EQ(LogMessage::GetStreamSeverity(nullptr), talk_base::LS_VERBOSE);
    EXPECT_EQ(LogMessage::GetStreamSeverity(b), talk_base::LS_ERROR);
    { LogMessage("f.cc", 7, talk_base::LS_INFO, talk_base::ERRCTX_ERRNO, ENOENT).stream() << "open"; }
    { LogMessage("f.cc", 8, talk_base::LS_ERROR, 7, 255).stream() << "bad"; }
    // The info line lies below the context threshold and has no prefix. With ERRCTX_ERRNO the
    // code, 2 for ENOENT, is followed by the system's text; the context 7 yields the code alone,
    // with 255 shown as eight hex digits.
    EXPECT_EQ(low, std::string("open : [0x00000002] ") + std::strerror(ENOENT) + "\nError(f.cc:8): bad : [0x000000ff]\n");
    EXPECT_EQ(high, "Error(f.cc:8): bad : [0x000000ff]\n");
    LogMessage::RemoveStream(a);
    // Asked while it still exists: a freed stream's address is no value to ask by.
    EXPECT_EQ(LogMessage::GetStreamSeverity(a), talk_base::NO_LOGGING);
    // RemoveStream takes the stream off the list without destroying it, so the caller has to
    // delete it. Stream b stays on the list and is left for Reset.
    delete a;
    EXPECT_EQ(LogMessage::GetStreamSeverity(nullptr), talk_base::LS_ERROR);
}

TEST_F(LogMessageTest, MinimumCoversEveryStream)
{
    std::string sink;
    LogMessage::AddStream(new RecordingStream(&sink), talk_base::LS_VERBOSE);
    // Added second and with the higher threshold, so a bound that merely followed the latest
    // stream would be wrong.
    LogMessage::AddStream(new RecordingStream(&sink), talk_base::LS_ERROR);
    // The stream at 1 still gets verbose lines, so the bound must stay at 1.
    EXPECT_EQ(LogMessage::MinimumSeverity(), talk_base::LS_VERBOSE);
    LogMessage::ReplaceStreams(nullptr, 0);
    EXPECT_EQ(LogMessage::MinimumSeverity(), talk_base::NO_LOGGING);
    LogMessage::SetDebugSeverity(talk_base::LS_INFO);
    // The debug output counts towards the minimum too, even with no stream left.
    EXPECT_EQ(LogMessage::MinimumSeverity(), talk_base::LS_INFO);
}

TEST_F(LogMessageTest, PrefixesOfTimeAndDate)
{
    std::string sink;
    // The lowest threshold, so the info line passes. It stays below the context threshold, which
    // leaves the date and time as its sole prefixes.
    LogMessage::AddStream(new RecordingStream(&sink), talk_base::LS_SENSITIVE);
    LogMessage::SetTimestampFlag(true);
    LogMessage::SetDateFlag(true);
    { LogMessage("t.cc", 1, talk_base::LS_INFO).stream() << "x"; }
    EXPECT_TRUE(std::regex_match(sink, std::regex(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] \[\d{3}:\d{3}\] x\n)")))
        << sink;
}

TEST_F(LogMessageTest, OneWarningForASlowStream)
{
    std::string sink;
    // Ten milliseconds above the limit, so each write to this stream is slow, including that of
    // the warning. The 5 bytes it reports are "slow" and its newline.
    LogMessage::AddStream(new RecordingStream(&sink, LogMessage::kSlowWriteMs + 10), talk_base::LS_INFO);
    { LogMessage("s.cc", 1, talk_base::LS_INFO).stream() << "slow"; }
    // The warning itself goes to the same slow stream and must not report again.
    ASSERT_TRUE(std::regex_match(sink, std::regex("slow\nWarning\\(logging.cpp:\\d+\\): Slow log: took \\d+ms to write 5 "
                                                  "bytes\\.\n")))
        << sink;
}

TEST_F(LogMessageTest, Utilities)
{
    // The entry with the null label ends the table. Code 0 is reported as "No error", and a code
    // without an entry, or a null table, gives the number in hex.
    const talk_base::ConstantLabel table[] = {{1, "ONE"}, {5, "FIVE"}, {0, nullptr}};
    EXPECT_EQ(talk_base::ErrorText(0, table), "No error");
    EXPECT_EQ(talk_base::ErrorText(5, table), "FIVE");
    EXPECT_EQ(talk_base::ErrorText(255, table), "0x000000ff");
    EXPECT_EQ(talk_base::ErrorText(255, nullptr), "0x000000ff");
    EXPECT_STREQ(talk_base::LabelOf(1, table), "ONE");
    EXPECT_EQ(talk_base::LabelOf(2, table), nullptr);
    EXPECT_STREQ(talk_base::FileBaseName("a/b\\c.cc"), "c.cc");
    EXPECT_STREQ(talk_base::FileBaseName("c.cc"), "c.cc");
    // A path that ends in a separator has an empty base name, not a null one.
    EXPECT_STREQ(talk_base::FileBaseName("dir/"), "");
    const std::pair<int, const char*> names[] = {{0, "Sensitive"}, {1, "Verbose"}, {2, "Info"},
                                                 {3, "Warning"},   {4, "Error"},   {5, "<unknown>"},
                                                 {-1, "<unknown>"}};
    for (auto& [sev, name] : names) EXPECT_STREQ(talk_base::SeverityName(sev), name);
    // Names must match exactly, in upper case. Otherwise leading digits are taken as the number,
    // so "12abc" gives 12, and a text with neither gives 5.
    const std::pair<const char*, int> parse[] = {
        {"LS_SENSITIVE", 0}, {"LS_VERBOSE", 1}, {"LS_INFO", 2}, {"LS_WARNING", 3}, {"LS_ERROR", 4}, {"7", 7},
        {"12abc", 12},       {"", 5},           {"LS_DEBUG", 5}, {"ls_info", 5},   {"x1", 5}};
    for (auto& [text, sev] : parse) EXPECT_EQ(LogMessage::ParseSeverity(text), sev) << text;
}

TEST_F(LogMessageTest, ConfigurationTexts)
{
    // The words work from left to right: a severity word sets the current level, and "debug" or
    // "file" applies it to that output.
    LogMessage::ApplyLogConfiguration("tstamp info debug", "");
    EXPECT_TRUE(LogMessage::TimestampFlag());
    EXPECT_EQ(LogMessage::DebugSeverity(), talk_base::LS_INFO);
    EXPECT_EQ(LogMessage::GetStreamSeverity(nullptr), talk_base::NO_LOGGING);

    // An earlier stream is destroyed even when the new file cannot be opened.
    std::string sink;
    LogMessage::AddStream(new RecordingStream(&sink), talk_base::LS_INFO);
    LogMessage::ApplyLogConfiguration("verbose file", "/nonexistent-dir/x/log.txt");
    EXPECT_EQ(LogMessage::GetStreamSeverity(nullptr), talk_base::NO_LOGGING);

    netbase_test::TempDir dir;
    std::string path = dir.path() + "/log.txt";
    // Two levels in one text: "warning" is in force when "file" is reached and "none" when "debug"
    // is, so the two outputs end up with different thresholds.
    LogMessage::ApplyLogConfiguration("thread warning file none debug", path);
    EXPECT_TRUE(LogMessage::ThreadFlag());
    EXPECT_EQ(LogMessage::GetStreamSeverity(nullptr), talk_base::LS_WARNING);
    EXPECT_EQ(LogMessage::DebugSeverity(), talk_base::NO_LOGGING);
    // The first text switched timestamps on, and a time prefix would make the exact comparison
    // below impossible. The thread flag stays on and adds nothing to the expected line.
    LogMessage::SetTimestampFlag(false);
    { LogMessage("cfg.cc", 2, talk_base::LS_ERROR).stream() << "to the file"; }
    { LogMessage("cfg.cc", 3, talk_base::LS_INFO).stream() << "not to the file"; }
    // The log stream is still open at this point, so the line must have reached the file without
    // waiting for a close.
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "Error(cfg.cc:2): to the file\n");
}

}  // namespace
