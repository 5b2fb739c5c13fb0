// What the login layer's web-window suites share: the web suites' HTTPS peer
// serving the window's own pages besides its usual ones, the window
// registry with the login windows, a recording desk bridge, and the wait
// for a window of the controller's kind to open (and its page to load).
#pragma once

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/login/ui/login_windows.h"
#include "app/shell/root_controller_registry.h"
#include "app/shell/ruz_new_scence_manager.h"
#include "app/shell/scene_delegate.h"
#include "app/shell/web/tests/web_pages_fixture.h"
#include "app/uikit/desk_bridge_loader.h"
#include "app/uikit/ui_window.h"

namespace loginweb {

template <class Controller>
class LoginWebWindow : public webtest::WebPages {
protected:
    // Call from SetUp after WebPages::SetUp: `pages` by path, the rest as usual.
    void setUpWindows(std::map<std::string, std::string> pages)
    {
        const uint16_t port = tls_->port();
        tls_->SetHandler([port, pages = std::move(pages)](const zv_test::ReceivedRequest& r) {
            if (auto it = pages.find(r.path); it != pages.end())
                return zv_test::ScriptedReply::Make(200, it->second, {}, "text/html; charset=utf-8");
            return webtest::ServePage(r, port);
        });
        DeskBridgeLoader::setFactoryForTesting(&bridges);
        RootControllerRegistry::shared().clear();
        RegisterLoginWindows();
        UIApplication::sharedApplication()->setSceneDelegate(std::make_shared<SceneDelegate>());
        up_ = true;
    }
    void TearDown() override
    {
        if (up_) {
            UIApplication::sharedApplication()->destroyAllSessions();
            webtest::Wait([] { return false; }, 50);
            RuzNewScenceManager::_windowSceneCache().clear();
            UIApplication::sharedApplication()->setSceneDelegate(nullptr);
            RootControllerRegistry::shared().clear();
            DeskBridgeLoader::setFactoryForTesting(nullptr);
            const uint16_t port = tls_->port();
            tls_->SetHandler([port](const zv_test::ReceivedRequest& r) { return webtest::ServePage(r, port); });
        }
        WebPages::TearDown();
    }

    static std::vector<UIWindow*> windows()
    {
        std::vector<UIWindow*> out;
        for (UIWindow* w : UIApplication::sharedApplication()->windows())
            if (qobject_cast<Controller*>(w->rootViewController()) && w->isVisible())
                out.push_back(w);
        return out;
    }
    static Controller* controller(UIWindow* w) { return qobject_cast<Controller*>(w->rootViewController()); }
    // The new window `opener` opens; with `loaded`, once that holds (bounded waits).
    static UIWindow* open(const std::function<void()>& opener, const std::function<bool(Controller*)>& loaded = {})
    {
        const auto known = windows();
        opener();
        UIWindow* found = nullptr;
        webtest::Wait(
            [&] {
                for (UIWindow* w : windows())
                    if (std::find(known.begin(), known.end(), w) == known.end())
                        found = w;
                return found != nullptr;
            },
            5000);
        if (!found || !loaded)
            return found;
        Controller* c = controller(found);
        return webtest::Wait([&] { return loaded(c); }, 15000) ? found : nullptr;
    }
    static bool bridgeSaw(UIWindow* w, const std::string& call)
    {
        auto* b = dynamic_cast<RecordingDeskBridge*>(controller(w)->deskBridge());
        return b && std::find(b->logForTesting()->calls.begin(), b->logForTesting()->calls.end(), call) !=
                        b->logForTesting()->calls.end();
    }
    bool logged(const std::string& part) const
    {
        for (const auto& l : log_->lines())
            if (l.find(part) != std::string::npos)
                return true;
        return false;
    }

    RecordingDeskBridgeFactory bridges;
    bool up_ = false;
};

}  // namespace loginweb
