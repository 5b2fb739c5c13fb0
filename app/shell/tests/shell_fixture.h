// What the shell's suites share: the manual runtime (the main queue runs when
// a test drains it), a recording logger, recording bridges and the
// placeholder registry; every session ends with the test.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/foundation/logger/logger_protocol.h"
#include "app/testkit/recording_logger.h"
#include "app/testkit/screen.h"
#include "app/foundation/runtime/runtime.h"
#include "app/shell/root_controller_registry.h"
#include "app/shell/mainwindow/ruz_mac_maintab_view_controller.h"
#include "app/shell/ruz_new_scence_manager.h"
#include "app/shell/scene_delegate.h"
#include "app/uikit/desk_bridge_loader.h"
#include "app/uikit/ui_window.h"

// The threat alert's window as the shell opens it, without the security
// module's screen (its own suite checks that screen): the placeholder's
// content, no window buttons, centred, never dragged.
class ThreatAlertStandIn final : public RuzScenePlaceholderController {
public:
    static constexpr const char* kIdentifier = "RuzZovoSafeAlertViewController";
    explicit ThreatAlertStandIn(const Json::Value& userInfo) : RuzScenePlaceholderController(kIdentifier, userInfo) {}
    static void Register()
    {
        RootControllerRegistry::shared().add(kIdentifier,
                                             [](const Json::Value& info) { return new ThreatAlertStandIn(info); });
    }
    void catchNSWindowSuccess() override
    {
        deskBridge()->hiddenWindowButton(kDeskButtonZoom);
        deskBridge()->hiddenWindowButton(kDeskButtonMinimise);
        deskBridge()->hiddenWindowButton(kDeskButtonClose);
        deskBridge()->alertLocate(kDeskLocateCentre);
    }
};

class ShellFixture : public ::testing::Test {
protected:
    ShellFixture() : log_(std::make_shared<RecordingLogger>())
    {
        Logger::setLogger(log_);
        DeskBridgeLoader::setFactoryForTesting(&bridges_);
        RootControllerRegistry::shared().clear();
        RootControllerRegistry::shared().addPlaceholders();
        UIApplication::sharedApplication()->setSceneDelegate(std::make_shared<SceneDelegate>());
    }
    ~ShellFixture() override
    {
        UIApplication::sharedApplication()->destroyAllSessions();
        RuzMacMaintabViewController::resetMain();
        rt_->RunUntilIdle();
        RuzNewScenceManager::_windowSceneCache().clear();
        UIApplication::sharedApplication()->setSceneDelegate(nullptr);
        DeskBridgeLoader::setFactoryForTesting(nullptr);
        Logger::setLogger(nullptr);
    }
    // Runs the main queue, past the delayed raises.
    void drain()
    {
        rt_->RunUntilIdle();
        rt_->Advance(250);
        rt_->RunUntilIdle();
    }
    // Asks for the main window's scene and returns its window once built.
    UIWindow* openMain()
    {
        UIApplication::sharedApplication()->requestSceneSessionActivation(std::nullopt);
        drain();
        // A loaded machine can leave the scene's window for Qt's next turns.
        UIWindow* found = nullptr;
        PumpUntil([this] { drain(); },
                  [&found] {
                      for (UIWindow* w : windows())
                          if (w->rootViewController() == RuzMacMaintabViewController::main()) found = w;
                      return found != nullptr;
                  },
                  5000);
        return found;
    }
    static std::vector<UIWindow*> windows() { return UIApplication::sharedApplication()->windows(); }
    static std::vector<UIWindow*> windowsOf(const std::string& identifier)
    {
        std::vector<UIWindow*> out;
        for (UIWindow* w : windows())
            if (w->rootViewController() && w->rootViewController()->view()->objectName().toStdString() == identifier)
                out.push_back(w);
        return out;
    }
    static UIWindow* windowOf(const std::string& identifier)
    {
        auto all = windowsOf(identifier);
        return all.empty() ? nullptr : all.front();
    }
    static RuzNewSceneBaseViewController* rootOf(UIWindow* w)
    {
        return w ? qobject_cast<RuzNewSceneBaseViewController*>(w->rootViewController()) : nullptr;
    }
    static RecordingDeskBridge* bridgeOf(UIWindow* w)
    {
        return w && rootOf(w) ? dynamic_cast<RecordingDeskBridge*>(rootOf(w)->deskBridge()) : nullptr;
    }
    // The calls the bridge of `w`'s root controller received.
    static std::vector<std::string> bridgeCalls(UIWindow* w)
    {
        RecordingDeskBridge* b = bridgeOf(w);
        return b ? b->logForTesting()->calls : std::vector<std::string>{};
    }

    ScopedManualRuntime rt_;
    std::shared_ptr<RecordingLogger> log_;
    RecordingDeskBridgeFactory bridges_;
};
