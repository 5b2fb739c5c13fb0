// The daemon's process frame: parse the command line, detach, open the DNS
// cache and the log, initialise, run the start-up step, wait on the main
// thread for a stop, and uninitialise. A platform leaf supplies the lock file,
// the log, the version and the VPN client.
//
// Signals: Run blocks SIGINT, SIGTERM, SIGUSR1 and SIGUSR2 before anything
// else, so every thread inherits the mask and the main thread alone takes
// them from a signalfd in Wait; nothing runs inside an asynchronous handler
// except the crash line of SIGSEGV, SIGABRT and SIGFPE.
#pragma once

#include <atomic>
#include <string>
#include <utility>

#include "core/startup/signal_wait.h"

class IStateDump;
class VpnClientBase;

class ServiceMainBase {
public:
    ServiceMainBase();
    virtual ~ServiceMainBase();
    ServiceMainBase(const ServiceMainBase&) = delete;
    ServiceMainBase& operator=(const ServiceMainBase&) = delete;

    // 0 after a full run; -1 when parsing, detaching or initialising fails.
    int Run(int argc, char** argv);

    // Reads the command line into the globals. False: the process must end
    // with status 255. "-h" and a bad "--p2pmirroraddr" end the process here.
    virtual bool Parse(int argc, char** argv);
    virtual bool Initialize();
    virtual void Uninitialize();
    virtual void Wait();
    virtual int Startup();
    virtual bool IsSingleton();
    virtual bool InitLog();
    virtual bool InitConfig();
    virtual void InitGlobal();
    virtual const char* GetVersion() = 0;
    virtual void RegSignalHandler();
    virtual void AutoLogin();
    // Null until the client exists; owned once made.
    virtual VpnClientBase* CreateVpnClient() = 0;

    void PrintHelp();
    // "<domain type>:<domain>", trimmed; an empty pair part when it does not split in two.
    std::pair<std::string, std::string> parseDomainParam(const std::string& value);
    void DebugOutput();
    void DebugOutputToFile(const std::string& text);

    // What writes the SIGUSR1 dump (the VPN client once it exists); null for none.
    void SetDumpSource(IStateDump* source) { m_pDumpSource.store(source); }
    // Installs `source` only where none is set, and withdraws it only while it
    // is the one set, so a source given before Run stays in place.
    void OfferDumpSource(IStateDump* source)
    {
        IStateDump* none = nullptr;
        m_pDumpSource.compare_exchange_strong(none, source);
    }
    void WithdrawDumpSource(IStateDump* source) { m_pDumpSource.compare_exchange_strong(source, nullptr); }
    // Ends a running Wait at once (async-signal-safe, any thread).
    void WakeUp() { m_signals.Wake(); }

    bool IsDaemon() const { return m_bDaemon; }
    const std::string& SingletonLockPath() const { return m_strMutexPath; }

protected:
    // Opens the signalfd and the wake-up descriptor the wait loop polls.
    bool OpenSignalWait() { return m_signals.Open(); }
    // Runs the effect of one signal the wait loop took.
    void OnSignal(int sig);

    std::string m_strMutexPath;
    VpnClientBase* m_pVpnClient = nullptr;
    bool m_bDaemon = false;
    std::atomic<bool> m_bDebugOutput{false};
    std::atomic<bool> m_bSigUsr2{false};

private:
    bool ParseOption(int c, const char* arg, int argc, char** argv);
    void LogStartWarnings();

    std::atomic<IStateDump*> m_pDumpSource{nullptr};
    SignalWait m_signals;
    bool m_bPwdOnCommandLine = false;
};

// The running start-up object, for the signal handling; null when none.
extern std::atomic<ServiceMainBase*> g_pServiceMain;

// Sets g_bStopApp and wakes the waiting main thread (any thread).
void RequestServiceStop();
