// What the network panels' suites share: the network screens' environment
// with a scripted account manager (maker's account or not, its post-login
// data, its logouts), a recording workspace and pasteboard, records as the
// service sends them, and the panels presented over the main window through
// the network layer's factory.
#pragma once

#include <QApplication>

#include <memory>
#include <string>
#include <vector>

#include "app/api/fake_acc_mgr.h"
#include "app/foundation/platform/workspace.h"
#include "app/network/network_screens.h"
#include "app/network/tests/network_screen.h"
#include "app/testkit/screen.h"
#include "app/uikit/pasteboard.h"

namespace networktest {

// A resource element as the service sends it (scheme by its code).
inline VpnNetsourceModel PanelResource(const std::string& id, const std::string& name, int scheme,
                                       const std::string& ip, const std::string& port = "",
                                       const std::string& uri = "")
{
    Json::Value v(Json::objectValue);
    v["id"] = id;
    v["name"] = name;
    v["scheme"] = scheme;
    v["ip"] = ip;
    if (!port.empty()) v["port"] = port;
    if (!uri.empty()) v["uri"] = uri;
    return VpnNetsourceModel::initWithDictionary(v);
}

inline VpnBypassRoute PanelRoute(const std::string& target, const std::string& gateway)
{
    Json::Value v(Json::objectValue);
    v["target"] = target;
    v["gateway"] = gateway;
    v["netmask"] = "255.255.255.0";
    return VpnBypassRoute::initWithDictionary(v);
}

inline RuzDnsModel PanelDns(const char* json)
{
    Json::Value v;
    Json::Reader().parse(json, v);
    return RuzDnsModel::fromJson(v);
}

template <typename Base>
class PanelScreenT : public NetworkScreenBase<Base> {
protected:
    PanelScreenT()
        : acc(std::make_shared<FakeAccMgr>()),
          workspace(std::make_shared<RecordingWorkspace>()),
          pasteboard(std::make_shared<RecordingPasteboard>())
    {
        prevAcc_ = RuzAccMgr::install(acc);
        prevWorkspace_ = Workspace::Install(workspace);
        prevPasteboard_ = Pasteboard::Install(pasteboard);
        prevPanels_ = RuzNetworkPanelFactory::Install(std::make_shared<RuzNetworkPanels>());
        acc->setApiData(std::make_shared<RuzAccApiData>());
    }
    ~PanelScreenT() override
    {
        RuzNetworkPanelFactory::Install(prevPanels_);
        Pasteboard::Install(prevPasteboard_);
        Workspace::Install(prevWorkspace_);
        RuzAccMgr::install(prevAcc_);
    }
    // Post-login data with `change` applied, and the notification after it.
    template <typename F>
    void login(F change, bool notify = true)
    {
        auto d = std::make_shared<RuzAccApiData>(*acc->apiData());
        change(*d);
        acc->setApiData(d);
        if (notify) NotificationCenter::Default().Post(RuzAccMgrPostLoginDataReadyNotification);
        this->drain();
    }
    // Presents through the factory and lets it slide in.
    template <typename T>
    T* present(UIViewController* (RuzNetworkPanelFactory::*how)(UIViewController*))
    {
        UIViewController* p = (RuzNetworkPanelFactory::shared().get()->*how)(this->root());
        this->drain();
        slide();
        return qobject_cast<T*>(p);
    }
    void slide()
    {
        for (int i = 0; i < 20; ++i) {
            this->advance(RuzNetworkSidePanel::kFrameMs);
            this->drain();
        }
    }
    void save(const std::string& name) { SaveScreen(this->mainWindow(), name); }

    std::shared_ptr<FakeAccMgr> acc;
    std::shared_ptr<RecordingWorkspace> workspace;
    std::shared_ptr<RecordingPasteboard> pasteboard;

private:
    std::shared_ptr<RuzAccMgr> prevAcc_;
    std::shared_ptr<Workspace> prevWorkspace_;
    std::shared_ptr<Pasteboard> prevPasteboard_;
    std::shared_ptr<RuzNetworkPanelFactory> prevPanels_;
};

}  // namespace networktest
