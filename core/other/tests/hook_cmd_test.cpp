/*
 * Checks how RunCmdEx and _runCmd start a hook, hand over its arguments and log the outcome. Each
 * test writes a small shell script, installs a fake runner or passes a command directly, then
 * examines the log, the script's output or what the runner received. The logger and the runner are
 * shared by the process, so the fixture saves the logger's folder and mask, points it at the
 * scratch folder, and undoes all of this after each test.
 */
#include "core/other/hook_cmd.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "base/logger/flogger.h"
#include "base/tests/log_fixture.h"

namespace {

// Sends the process logger into the scratch folder for one test.
class HookCmd : public ScratchDir {
protected:
    void SetUp() override
    {
        // Runs first because dir, used below as the log folder, belongs to the base fixture.
        ScratchDir::SetUp();
        log_ = flogger::GetInitance();
        old_folder_ = log_->folder();
        old_mask_ = log_->GetFlag();
        log_->close();
        log_->set_folder(dir);
        log_->Flag(0xFFFFFFFF);
        // A failure here skips the test body, but TearDown still runs, so the old folder and mask
        // have to be saved before this point.
        ASSERT_TRUE(log_->open("hook"));
    }
    void TearDown() override
    {
        // The runners installed by the tests capture locals by reference. Those locals are gone by
        // now, so a later hook must not reach such a runner.
        SetHookRunner(nullptr);
        log_->close();
        log_->set_folder(old_folder_);
        log_->Flag(old_mask_);
        ScratchDir::TearDown();
    }
    std::string log_text()
    {
        // Closed first so that the file is complete when it is read, then opened again so that the
        // test can go on logging.
        log_->close();
        std::string text = slurp(dir + "/hook.log");
        log_->open("hook", filelog::logstyle_fixedsize, true);
        return text;
    }
    std::string script(const std::string& name, const std::string& body)
    {
        std::string path = dir + "/" + name;
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the script before it is run.
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        ::chmod(path.c_str(), 0755);
        return path;
    }
    filelog* log_ = nullptr;
    std::string old_folder_;
    unsigned long old_mask_ = 0;
};

// A nonzero exit status still counts as ok: the script was started and ended by itself. The error
// cases below are a signal and a script that cannot be executed.
TEST_F(HookCmd, ExitThreeIsLoggedAsOk)
{
    std::string s = script("up.sh", "exit 3");
    RunCmdEx(s, "tun0", "10.0.0.1");
    std::string text = log_text();
    std::string line = s + " \"tun0\" \"10.0.0.1\"";
    EXPECT_NE(text.find("[VPN] run cmd <" + line + ">, thread id = "), std::string::npos) << text;
    EXPECT_NE(text.find("[VPN] run cmd " + line + " ok"), std::string::npos) << text;
}

TEST_F(HookCmd, SignalIsLoggedAsInternalError)
{
    // $$ is the shell's own process id, so the script ends by a signal and has no exit status.
    std::string s = script("die.sh", "kill -9 $$");
    RunCmdEx(s, "a", "b", "c");
    std::string text = log_text();
    std::string line = s + " \"a\" \"b\" \"c\"";
    EXPECT_NE(text.find("[VPN] run cmd " + line + " error, code=5 desc=内部错误"), std::string::npos) << text;
}

TEST_F(HookCmd, MissingScriptIsLoggedAsFailure)
{
    std::string s = dir + "/missing.sh";
    RunCmdEx(s, "1", "0", "1", "0");
    std::string text = log_text();
    EXPECT_NE(text.find("[VPN] run cmd " + s + " \"1\" \"0\" \"1\" \"0\" error, code=3 desc=无法执行"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find(" ok"), std::string::npos) << text;
}

TEST_F(HookCmd, EmptyScriptNameRunsAndLogsNothing)
{
    int calls = 0;
    // The comma operator counts the call first and then yields 0 as the runner's result.
    SetHookRunner([&](const std::vector<std::string>&) { return ++calls, 0; });
    RunCmdEx("", "a", "b");
    RunCmdEx("", "a", "b", "c", "d");
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(log_text(), "");
}

TEST_F(HookCmd, ServerTextReachesTheScriptAsOneArgument)
{
    std::string out = dir + "/args";
    std::string marker = dir + "/x";
    // Prints one argument per line, so an argument that was split or expanded on the way would
    // change the output.
    std::string s = script("args.sh", "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + out + "'");
    // If a shell parsed this text, the closing quote, the semicolon or the $( ) would run touch
    // and create the marker file.
    std::string hostile = "\"; touch " + marker + "; echo \"$(touch " + marker + ")";
    RunCmdEx(s, hostile, "it's", "`touch " + marker + "`");
    EXPECT_EQ(slurp(out), hostile + "\nit's\n`touch " + marker + "`\n");
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(HookCmd, RunnerSeamReceivesTheArgumentVector)
{
    std::vector<std::string> seen;
    // Copies the vector, because the reference is only good during the call. Element 0 is the
    // script path, followed by the arguments.
    SetHookRunner([&](const std::vector<std::string>& argv) { return seen = argv, 0; });
    RunCmdEx("/etc/hook.sh", "1", "2", "3");
    EXPECT_EQ(seen, (std::vector<std::string>{"/etc/hook.sh", "1", "2", "3"}));
}

TEST_F(HookCmd, ShellLineRunnerLogsItsOutcome)
{
    _runCmd("exit 0");
    _runCmd("kill -9 $$");
    std::string text = log_text();
    EXPECT_NE(text.find("[VPN] run cmd exit 0 ok"), std::string::npos) << text;
    EXPECT_NE(text.find("[VPN] run cmd kill -9 $$ error, code=5 desc=内部错误"), std::string::npos) << text;
}

}  // namespace
