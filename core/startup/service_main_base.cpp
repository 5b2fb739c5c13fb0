/*
 * Takes the daemon from its command line to its exit on the main thread. Run calls the virtual
 * steps in a fixed order, and Startup stays in Wait until g_bStopApp is true. Wait collects
 * signals, OnSignal turns them into flags, and the loop then acts on those flags. Another thread
 * can end the loop with RequestServiceStop, which finds the object through g_pServiceMain.
 */
#include "core/startup/service_main_base.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>

#include "base/logger/flogger.h"
#include "base/owned_file.h"
#include "base/state_dump.h"
#include "core/other/global.h"
#include "netbase/resolve/o_dnscache.h"
#include "netlibs/http_call/http_callmgr.h"

#ifndef ZV_SOURCE_COMMIT
#define ZV_SOURCE_COMMIT "0000000000000000000000000000000000000000"
#endif

// Set in RegSignalHandler and withdrawn by the destructor. Before that, a stop request only sets
// the flag, which Wait checks on entry.
std::atomic<ServiceMainBase*> g_pServiceMain{nullptr};

void RequestServiceStop()
{
    // The flag must be set before the wake-up; otherwise the loop could wake, see no stop and
    // sleep for up to another 1000 ms.
    g_bStopApp = true;
    if (ServiceMainBase* s = g_pServiceMain.load()) s->WakeUp();
}

namespace {
// The DNS cache keeps records a week and is rewritten at most hourly.
constexpr uint32_t kDnsCacheMaxAgeSeconds = 604800;
constexpr uint32_t kDnsCacheRewriteSeconds = 3600;
// The wait loop also looks at g_bStopApp this often, for a bare store that
// came without a wake-up.
constexpr int kWaitPollMs = 1000;
}  // namespace

ServiceMainBase::ServiceMainBase() = default;

ServiceMainBase::~ServiceMainBase()
{
    // Clears the pointer only if it still names this object. The local copy is needed because a
    // failed exchange writes the value it found into it.
    ServiceMainBase* self = this;
    g_pServiceMain.compare_exchange_strong(self, nullptr);
}

int ServiceMainBase::Run(int argc, char** argv)
{
    // Before anything can make a thread: every thread inherits this mask, so
    // the signals reach only the wait loop's signalfd.
    BlockWaitedSignals();
    if (!Parse(argc, argv)) return -1;
    // daemon() forks and only the calling thread lives on in the child, so this must come before
    // any thread is started. The arguments keep the working directory and send the standard
    // streams to /dev/null.
    if (m_bDaemon && ::daemon(1, 0) != 0) {
        LOG_ERROR("[ServiceMainBase] daemon(1, 0) failed");
        return -1;
    }
    dnscache_init(g_strLockDir + "/dnscache.json", kDnsCacheMaxAgeSeconds, kDnsCacheRewriteSeconds);
    InitLog();
    LOG_INFO("[ServiceMainBase] run initialize, commit:%s", ZV_SOURCE_COMMIT);
    LogStartWarnings();
    if (!Initialize()) {
        LOG_INFO("[ServiceMainBase] run initialize fail");
        return -1;
    }
    LOG_INFO("[ServiceMainBase] run initialize ok");
    LOG_INFO("[ServiceMainBase] run startup");
    Startup();
    LOG_INFO("[ServiceMainBase] run uninitialize");
    Uninitialize();
    LOG_INFO("[ServiceMainBase] run end");
    return 0;
}

void ServiceMainBase::LogStartWarnings()
{
    if (!g_bUseHttps) {
        const char* line = "[ServiceMainBase] --plainhttp: web-API calls, tokens and passwords travel unencrypted";
        LOG_WARN("%s", line);
        std::fprintf(stderr, "%s\n", line);
    }
    if (m_bPwdOnCommandLine)
        LOG_WARN("[ServiceMainBase] the password came with --pwd, which other users can see while the daemon "
                 "starts; prefer --password-file (a file of mode 0600, or - for standard input)");
}

bool ServiceMainBase::Initialize()
{
    if (!g_strP2PSvr.empty() && g_strP2PSvrKey.empty()) {
        LOG_ERROR("[ServiceMainBase] assign p2p server address, but did not assign p2p server key");
        return false;
    }
    std::printf("version:%s\n", GetVersion());
    std::fflush(stdout);
    LOG_INFO("[ServiceMainBase] version = %s", GetVersion());
    if (g_bMLink) LOG_INFO("[ServiceMainBase] support mlink");
    RegSignalHandler();
    if (!IsSingleton()) {
        LOG_ERROR("[ServiceMainBase] already has a process!!");
        return false;
    }
    // Each failing check above returns before this call, so Run can skip Uninitialize when this
    // Initialize fails.
    http::initialize();
    InitConfig();
    InitGlobal();
    return true;
}

void ServiceMainBase::Uninitialize() { http::uninitialize(); }

int ServiceMainBase::Startup()
{
    Wait();
    return 0;
}

// True means that this is the only process. With this base answer Initialize fails, so a subclass
// has to override it for the daemon to start.
bool ServiceMainBase::IsSingleton() { return false; }

bool ServiceMainBase::InitLog() { return true; }

bool ServiceMainBase::InitConfig() { return true; }

void ServiceMainBase::InitGlobal() {}

void ServiceMainBase::AutoLogin() {}

void ServiceMainBase::RegSignalHandler()
{
    g_pServiceMain = this;
    LOG_INFO("[ServiceMainBase] install SIG processor");
    // The waited signals were blocked first thing in Run.
    if (!OpenSignalWait()) LOG_ERROR("[ServiceMainBase] no signal descriptor, stop and dump requests are not seen");
    InstallCrashHandlers(flogger::GetInitance()->current_path());
}

void ServiceMainBase::OnSignal(int sig)
{
    // Called from the wait loop and not from a signal handler, so logging is allowed here.
    LOG_INFO("[ServiceMainBase] receive system signal %d", sig);
    switch (sig) {
    case SIGINT:
    case SIGTERM: g_bStopApp = true; break;
    case SIGUSR1: m_bDebugOutput = true; break;
    case SIGUSR2: m_bSigUsr2 = true; break;
    default: break;
    }
}

void ServiceMainBase::Wait()
{
    if (g_bStopApp) return;
    std::vector<int> signals;
    do {
        signals.clear();
        m_signals.WaitOnce(kWaitPollMs, signals);
        // The whole batch is turned into flags before any is acted on: SIGUSR1 and SIGTERM taken
        // together still write the dump, then end the loop.
        for (int sig : signals) OnSignal(sig);
        if (m_bDebugOutput) DebugOutput();
        if (m_bSigUsr2) m_bSigUsr2 = false;
    } while (!g_bStopApp);
}

void ServiceMainBase::DebugOutput()
{
    // Cleared before the source is checked, so a request made while there is no source is dropped
    // and not retried on each pass.
    m_bDebugOutput = false;
    IStateDump* source = m_pDumpSource.load();
    if (!source) return;
    std::ostringstream out;
    source->Debug(out);
    std::string text = out.str();
    LOG_INFO("[ServiceMainBase] \n%s", text.c_str());
    DebugOutputToFile(text);
}

void ServiceMainBase::DebugOutputToFile(const std::string& text)
{
    // The dump tells a lot about the machine's networks: ours alone to read.
    std::string path = g_strLogPath + "/vynvpn_dbg";
    std::string error;
    int fd = OpenOwnedFile(path, O_WRONLY, 0600, &error);
    if (fd < 0) {
        LOG_ERROR("[ServiceMainBase] open debug file %s error", path.c_str());
        return;
    }
    if (!ReplaceFileContent(fd, text))
        LOG_ERROR("[ServiceMainBase] write debug info into file %s warning, need to write count=1, write len=%lu in "
                  "fact",
                  path.c_str(), 0ul);
    ::close(fd);
}
