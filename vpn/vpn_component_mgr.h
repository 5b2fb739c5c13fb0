// Which optional features of the client are switched on for this region and
// build. A feature may bring an object with start-up and stop steps; the
// client registers none, so in practice this is the set of enabled numbers.
// Every operation holds the registry's mutex: the client's reactor and the
// RPC service's thread both use it.
#pragma once

#include <map>
#include <memory>
#include <ostream>
#include <string>

#include "base/lock.h"

class IVpnComponent {
public:
    virtual ~IVpnComponent() = default;
    virtual void Start() = 0;
    virtual void Stop() = 0;
    virtual std::string Description() const = 0;
};

class CVpnComponentMgr {
public:
    // Numbers 11 and 13 have no name of their own ("Unknown").
    enum EComponentType : int {
        CheckClosureMod = 0,
        SecurityCheckMod = 1,
        CheckConflictMod = 2,
        MqttMod = 3,
        FetchGroupMod = 4,
        FetchWechatNickMod = 5,
        SafeMod = 6,
        DnsMod = 7,
        TrafficUploadMod = 8,
        P2PInfoUploadMod = 9,
        SaasMod = 10,
        AccountExpiryCheckMod = 11,  // the account-expiry check
        LocalAuthMod = 13,           // the local authorization service
        PersonnalRecommendMod = 20,
        ZovoDriveMod = 21,
        AdvMod = 22,
        CloudAppMod = 23,
        WifiAuthMod = 24,
        WechatOAMod = 25,
        WechatLoginMod = 26,
        PhoneLoginMod = 27,
        LockMod = 28,
        GuideMod = 29,
        ProcessReportMod = 30,
        ResidentAdvMod = 31,
    };

    CVpnComponentMgr() = default;
    CVpnComponentMgr(const CVpnComponentMgr&) = delete;
    CVpnComponentMgr& operator=(const CVpnComponentMgr&) = delete;

    // A number already registered keeps its first registration.
    void RegisterComponent(EComponentType type, std::shared_ptr<IVpnComponent> component);
    void UnregisterComponent(EComponentType type);
    bool HasComponent(EComponentType type);
    void Debug(std::ostream& out);

    static std::string getComponentName(EComponentType type);

private:
    std::map<int, std::shared_ptr<IVpnComponent>> m_components;
    CMutexLock m_mutex{"vpn components"};
};
