// What the login screens' suites share: the widgets' screen environment (a
// fresh user on the manual runtime, the bundle's real texts and images, the
// 800 x 548 main window in the dark look) with the keychain in memory, the
// network reachable, and recording fakes of the account manager, the service
// control, analytics, the web-page router, the MQTT utility and the desktop
// opener, all writing to one journal.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/foundation/platform/reachability.h"
#include "app/foundation/platform/workspace.h"
#include "app/login/tests/login_test_env.h"
#include "app/login/ui/tests/logon_screen_fakes.h"
#include "app/testkit/neighbours/login_neighbour_fakes.h"
#include "app/widgets/tests/widget_screen.h"

template <typename T>
class InstalledFake {
public:
    explicit InstalledFake(std::shared_ptr<T> value) : previous_(T::Install(std::move(value))) {}
    ~InstalledFake() { T::Install(std::move(previous_)); }
    InstalledFake(const InstalledFake&) = delete;
    InstalledFake& operator=(const InstalledFake&) = delete;

private:
    std::shared_ptr<T> previous_;
};

template <typename Base>
class LoginScreenBase : public Base {
protected:
    LoginScreenBase()
        : journal(std::make_shared<NeighbourJournal>()),
          accounts(std::make_shared<RecordingLogonScreenAccounts>(journal)),
          service(std::make_shared<RecordingLogonScreenService>(journal)),
          reach(std::make_shared<FakeReachability>(true)),
          workspace(std::make_shared<RecordingWorkspace>()),
          accountsSeam_(accounts),
          serviceSeam_(service),
          analytics_(std::make_shared<RecordingAnalyticsManager>(journal)),
          router_(std::make_shared<RecordingWebPageRouter>(journal)),
          mqttSeam_(mqtt = std::make_shared<RecordingMqttUtility>(journal)),
          reachSeam_(reach),
          workspaceSeam_(workspace)
    {
    }

    // The journal's lines that begin with `prefix`.
    std::vector<std::string> lines(const std::string& prefix) const
    {
        std::vector<std::string> out;
        for (const std::string& l : *journal)
            if (l.rfind(prefix, 0) == 0) out.push_back(l);
        return out;
    }
    size_t count(const std::string& prefix) const { return lines(prefix).size(); }
    // `child` as a child controller of the window's root, its view shown at
    // the login window's content place (260, 120) in the given size.
    template <typename T>
    T* place(T* child, int width, int height)
    {
        this->root()->addChildViewController(child);
        QWidget* v = child->view();
        v->setParent(this->root()->view());
        v->setGeometry(260, 120, width, height);
        v->show();
        this->drain();
        return child;
    }
    void clearJournal() { journal->clear(); }

    std::shared_ptr<NeighbourJournal> journal;
    std::shared_ptr<RecordingLogonScreenAccounts> accounts;
    std::shared_ptr<RecordingLogonScreenService> service;
    std::shared_ptr<RecordingMqttUtility> mqtt;
    std::shared_ptr<FakeReachability> reach;
    std::shared_ptr<RecordingWorkspace> workspace;
    logintest::ScopedKeychain keychain;

private:
    InstalledFake<LogonScreenAccounts> accountsSeam_;
    InstalledFake<LogonScreenService> serviceSeam_;
    InstalledFake<RUZAnalyticsManager> analytics_;
    InstalledFake<RuzWebPageRouter> router_;
    InstalledFake<RuzMqttUtility> mqttSeam_;
    ScopedSeam<Reachability, FakeReachability> reachSeam_;
    ScopedSeam<Workspace, RecordingWorkspace> workspaceSeam_;
};

using LoginScreen = LoginScreenBase<WidgetScreen>;
using ChineseLoginScreen = LoginScreenBase<ChineseWidgetScreen>;
