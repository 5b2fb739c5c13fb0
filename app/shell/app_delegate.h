// The application's start-up: the launch line and the twelve managers in
// their fixed order. Each manager is one call of AppLaunchManagers, so a test
// runs the order against recording fakes and the program against the real
// managers (the ones of layers not in the program yet log that they were
// skipped, so the order stays visible in the log).
#pragma once

#include <string>

class AppLaunchManagers {
public:
    virtual ~AppLaunchManagers() = default;
    virtual void dynamicDomainInitWithStorage() = 0;             // 1: the stored region
    virtual void notifyUtilityShare() = 0;                       // 2: the system-state watcher
    virtual void analyticsAppLaunchConfig() = 0;                 // 3
    virtual void keychainSaveUUID(const std::string& uuid) = 0;  // 4: stored only when none is
    virtual void messageDBCreateMessageTable() = 0;              // 5
    virtual void rpcAcceptorSharedAdapter() = 0;                 // 6: starts the link to the daemon
    virtual void statusMenuShare() = 0;                          // 7: the tray item
    virtual void rpcVpnManagerConfig() = 0;                      // 8
    virtual void tesksafeDefaultManager() = 0;                   // 9
    virtual void configurationSyncSSLVerification() = 0;        // 10
    virtual void setLogger() = 0;                                // 11: the class-level logger
    virtual void vpnManagerDefaultManager() = 0;                 // 12: the VPN facade
};

// The program's managers.
class ProgramLaunchManagers final : public AppLaunchManagers {
public:
    void dynamicDomainInitWithStorage() override;
    void notifyUtilityShare() override;
    void analyticsAppLaunchConfig() override;
    void keychainSaveUUID(const std::string& uuid) override;
    void messageDBCreateMessageTable() override;
    void rpcAcceptorSharedAdapter() override;
    void statusMenuShare() override;
    void rpcVpnManagerConfig() override;
    void tesksafeDefaultManager() override;
    void configurationSyncSSLVerification() override;
    void setLogger() override;
    void vpnManagerDefaultManager() override;
};

class AppDelegate {
public:
    // "***** Open Razeduzo <bundle version>*****"
    static std::string launchLine();
    // The launch line at info level, then _configMgrs.
    static bool didFinishLaunching(AppLaunchManagers& managers);
    // The twelve managers, in order. Step 4's text is the id derived for this
    // application, never the machine's own.
    static void _configMgrs(AppLaunchManagers& managers);
};
