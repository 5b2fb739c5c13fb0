/*
 * Runs real child processes, from a shell command or an argument list, and checks result code,
 * exit status and captured output apart from each other. A child that exits by itself counts as
 * success even with a non-zero status; death by signal or a failed start gives another code.
 * Further cases cover how output is cut to the buffer, what the child inherits in environment,
 * descriptors and signal state, and that a background process doesn't delay the return.
 */
#include "base/process_runner.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "log_fixture.h"

namespace {

class ProcessRunner : public ScratchDir {
protected:
    // The stream is a temporary, closed before the path is returned; Linux refuses to execute a
    // file that is still open for writing.
    std::string script(const std::string& name, const std::string& body)
    {
        std::string path = dir + "/" + name;
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        ::chmod(path.c_str(), 0755);
        return path;
    }
};

TEST_F(ProcessRunner, ExitStatusIsReportedWithSuccess)
{
    // An exit status lies between 0 and 255, so -1 can only mean that nothing was written.
    int status = -1;
    EXPECT_EQ(create_processor_run_script_async_ex("exit 3", &status, nullptr, 0), PROCESSOR_OK);
    EXPECT_EQ(status, 3);

    status = -1;
    EXPECT_EQ(run_process_argv_ex({script("three.sh", "exit 3")}, &status, nullptr, 0), PROCESSOR_OK);
    EXPECT_EQ(status, 3);
}

TEST_F(ProcessRunner, ChildEndedBySignalIsInternalError)
{
    int status = -1;
    // $$ is the shell's own process id, so the direct child dies by the signal, not a process
    // below it.
    EXPECT_EQ(create_processor_run_script_async_ex("kill -9 $$", &status, nullptr, 0), PROCESSOR_INTERNAL_ERROR);
    EXPECT_EQ(run_process_argv_ex({script("killed.sh", "kill -TERM $$")}, &status, nullptr, 0),
              PROCESSOR_INTERNAL_ERROR);
}

TEST_F(ProcessRunner, MissingProgramFailsWithStatus127)
{
    int status = -1;
    EXPECT_EQ(run_process_argv_ex({dir + "/no-such-script"}, &status, nullptr, 0), PROCESSOR_CANNOT_EXECUTE);
    EXPECT_EQ(status, kProcessorExecFailedStatus);

    // A file made by ofstream has no execute bit, so it exists but can't be started, with the same
    // outcome as a missing one.
    std::string plain = dir + "/not-executable";
    std::ofstream(plain) << "#!/bin/sh\nexit 0\n";
    status = -1;
    EXPECT_EQ(run_process_argv_ex({plain}, &status, nullptr, 0), PROCESSOR_CANNOT_EXECUTE);
    EXPECT_EQ(status, kProcessorExecFailedStatus);

    // With no argument there is no program to name, which is reported as a failed creation rather
    // than a failed execution.
    EXPECT_EQ(run_process_argv_ex({}, &status, nullptr, 0), PROCESSOR_CREATE_FAILED);
}

TEST_F(ProcessRunner, OutputIsCutToTheBufferAndLosesOneLineFeed)
{
    // The size counts the terminating null: size 3 leaves room for "ab", size 4 for "abc" with the
    // line feed cut off, and size 1 for an empty string. When the output ends in two line feeds,
    // one of them stays.
    struct {
        const char* command;
        int size;
        const char* expected;
    } cases[] = {
        {"printf 'abc\\n'", 10, "abc"},
        {"printf 'abc\\n'", 3, "ab"},
        {"printf 'abc\\n'", 4, "abc"},
        {"printf 'abc\\n\\n'", 10, "abc\n"},
        {"printf 'out'; printf 'err' >&2", 10, "outerr"},
        {"printf 'x'", 1, ""},
    };
    for (const auto& c : cases) {
        char buf[32];
        // Filling with '#' makes a write at index size or beyond visible in the last check.
        std::memset(buf, '#', sizeof buf);
        int status = -1;
        ASSERT_EQ(create_processor_run_script_async_ex(c.command, &status, buf, c.size), PROCESSOR_OK) << c.command;
        EXPECT_EQ(status, 0);
        EXPECT_STREQ(buf, c.expected) << c.command << " size " << c.size;
        EXPECT_EQ(buf[c.size], '#') << "wrote past the buffer: " << c.command;
    }
}

TEST_F(ProcessRunner, SilentChildLeavesTheBufferAsItWas)
{
    // Without output not even a terminator is written, so a caller must initialise the buffer
    // before reading it as a string.
    char buf[8] = "keep";
    EXPECT_EQ(create_processor_run_script_async_ex("true", nullptr, buf, sizeof buf), PROCESSOR_OK);
    EXPECT_STREQ(buf, "keep");
}

TEST_F(ProcessRunner, ChildWritingOneMebibyteFinishes)
{
    std::vector<char> buf(100);
    int status = -1;
    // One mebibyte is more than a pipe holds by default on Linux. If reading stopped once the 100
    // bytes were full, the child would block in its write and never reach exit 7.
    EXPECT_EQ(create_processor_run_script_async_ex("head -c 1048576 /dev/zero | tr '\\0' 'a'; exit 7", &status,
                                                   buf.data(), static_cast<int>(buf.size())),
              PROCESSOR_OK);
    EXPECT_EQ(status, 7);
    EXPECT_EQ(std::string(buf.data()), std::string(99, 'a'));
    // Without a buffer the output is drained all the same.
    EXPECT_EQ(create_processor_run_script_async("head -c 1048576 /dev/zero"), PROCESSOR_OK);
}

TEST_F(ProcessRunner, ArgumentsReachTheProgramUnchangedAndRunNothing)
{
    // Brackets show where each argument ends: "sp ace" prints as [sp ace] when passed whole and as
    // [sp][ace] when split.
    std::string echo = script("echo.sh", "for a in \"$@\"; do printf '[%s]' \"$a\"; done");
    // This file appears only if a shell evaluates one of the touch commands in the arguments.
    std::string marker = dir + "/x";
    std::vector<std::string> args = {echo, "$(touch " + marker + ")", "a\"b'c", "`touch " + marker + "`; rm -rf /",
                                     "sp ace"};
    char buf[512] = {};
    int status = -1;
    ASSERT_EQ(run_process_argv_ex(args, &status, buf, sizeof buf), PROCESSOR_OK);
    EXPECT_EQ(status, 0);
    std::string expected;
    // Starts at 1 because args[0] is the program, which "$@" leaves out.
    for (size_t i = 1; i < args.size(); ++i) expected += "[" + args[i] + "]";
    EXPECT_EQ(std::string(buf), expected);
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(ProcessRunner, GivenEnvironmentReplacesTheCallersOwn)
{
    ::setenv("ZV_RUNNER_SECRET", "from-the-daemon", 1);
    char buf[512] = {};
    int status = -1;
    ASSERT_EQ(run_process_argv_env({"/usr/bin/env"}, {"LC_ALL=C", "A=b c"}, &status, buf, sizeof buf), PROCESSOR_OK);
    ::unsetenv("ZV_RUNNER_SECRET");
    EXPECT_EQ(status, 0);
    // env prints its whole environment, so an exact match rules out the variable set above and
    // everything else the caller has.
    EXPECT_EQ(std::string(buf), "LC_ALL=C\nA=b c");
}

TEST_F(ProcessRunner, BackgroundGrandchildDoesNotHoldTheCaller)
{
    auto start = std::chrono::steady_clock::now();
    int status = -1;
    char buf[16] = {};
    // The sleep inherits the shell's output, so waiting for end of file on it would take five
    // seconds; the call has to return once the shell itself has ended.
    EXPECT_EQ(create_processor_run_script_async_ex("sleep 5 & echo hi", &status, buf, sizeof buf), PROCESSOR_OK);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    EXPECT_STREQ(buf, "hi");
}

TEST_F(ProcessRunner, ChildGetsOnlyStandardDescriptors)
{
    int fd = ::open("/dev/null", O_RDONLY);  // inheritable on purpose
    ASSERT_GE(fd, 3);
    char buf[64] = {};
    // /proc/self is resolved inside the child, so the entry exists only if the descriptor got
    // through to it.
    std::string cmd = "test -e /proc/self/fd/" + std::to_string(fd) + " && echo open || echo closed";
    EXPECT_EQ(create_processor_run_script_async_ex(cmd.c_str(), nullptr, buf, sizeof buf), PROCESSOR_OK);
    ::close(fd);
    EXPECT_STREQ(buf, "closed");
}

TEST(ProcessorErrorString, TextOfEachCode)
{
    // Code 6 and the values outside the table, 99 and -1, share one text.
    struct {
        int code;
        const char* text;
    } cases[] = {{0, "成功"},       {1, "超时"},     {2, "创建失败"}, {3, "无法执行"}, {4, "进程被中断"},
                 {5, "内部错误"},   {6, "未知错误"}, {99, "未知错误"}, {-1, "未知错误"}};
    for (const auto& c : cases) EXPECT_STREQ(get_processor_error_string(c.code), c.text) << c.code;
}

}  // namespace

namespace {

// Restores this thread's mask and SIGPIPE's disposition when a test ends.
class SignalStateGuard {
public:
    // A null new value makes both calls read the current state without changing it.
    SignalStateGuard()
    {
        ::pthread_sigmask(SIG_SETMASK, nullptr, &mask_);
        ::sigaction(SIGPIPE, nullptr, &pipe_);
    }
    ~SignalStateGuard()
    {
        ::pthread_sigmask(SIG_SETMASK, &mask_, nullptr);
        ::sigaction(SIGPIPE, &pipe_, nullptr);
    }

private:
    sigset_t mask_;
    struct sigaction pipe_;
};

}  // namespace

TEST_F(ProcessRunner, ChildStartsWithNoBlockedOrIgnoredSignals)
{
    // Blocked and ignored signals survive an exec, so the runner must reset them in the child. The
    // guard comes first so that the state is restored even when an assertion leaves the test
    // early.
    SignalStateGuard guard;
    sigset_t block;
    ::sigemptyset(&block);
    for (int sig : {SIGINT, SIGTERM, SIGUSR1, SIGUSR2}) ::sigaddset(&block, sig);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &block, nullptr), 0);
    ::signal(SIGPIPE, SIG_IGN);

    int status = -1;
    // grep is started without a shell between, so the status file it reads shows the state the
    // runner gave it.
    char out[256] = {};
    ASSERT_EQ(run_process_argv_ex({"/bin/grep", "-E", "^Sig(Blk|Ign)", "/proc/self/status"}, &status, out,
                                  sizeof out),
              PROCESSOR_OK);
    EXPECT_EQ(status, 0);
    EXPECT_STREQ(out, "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000");
}
