// The one list of screen requests the shell and the main window make, and
// the registry's answer to whether a registration covers each: a request
// without its factory (or call body) is reported, a presented screen is
// covered by its presenter or its controller, and a secondary window filled
// by the placeholder is told from a registered one.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "app/shell/mainwindow/main_screen_names.h"
#include "app/shell/mainwindow/main_screen_registry.h"
#include "app/shell/root_controller_registry.h"

namespace {

std::string RequestKey(const MainScreenRequest& r)
{
    return std::string(MainScreenRequestKindName(r.kind)) + " " + r.className + (r.call ? std::string(" ") + r.call : "");
}

// Registers what `r` asks for, the way a layer registers its screen.
void RegisterFor(MainScreenRegistry& registry, const MainScreenRequest& r)
{
    switch (r.kind) {
    case MainScreenRequest::kController:
        registry.addController(r.className, [](const Json::Value&) { return nullptr; });
        break;
    case MainScreenRequest::kView:
        registry.addView(r.className,
                         [](const Json::Value&, const MainScreenRegistry::Callbacks&, QWidget*) { return nullptr; });
        break;
    case MainScreenRequest::kPresented:
        registry.addPresenter(r.className,
                              [](UIViewController*, const Json::Value&, const MainScreenRegistry::Callbacks&) {});
        break;
    case MainScreenRequest::kCall:
        registry.addCall(r.className, r.call, [](QObject*, const Json::Value&) {});
        break;
    }
}

std::vector<std::string> Missing(const MainScreenRegistry& registry)
{
    std::vector<std::string> out;
    for (const MainScreenRequest& r : MainScreenRequests())
        if (!registry.provides(r))
            out.push_back(RequestKey(r));
    return out;
}

}  // namespace

TEST(MainScreenRequests, EachNamesAClassOnceAndOnlyCallsNameACall)
{
    std::set<std::string> seen;
    for (const MainScreenRequest& r : MainScreenRequests()) {
        ASSERT_NE(r.className, nullptr);
        EXPECT_FALSE(std::string(r.className).empty());
        EXPECT_EQ(r.kind == MainScreenRequest::kCall, r.call != nullptr) << RequestKey(r);
        EXPECT_TRUE(seen.insert(RequestKey(r)).second) << "listed twice: " << RequestKey(r);
    }
    // The four tabs and the login screen are among them.
    for (const char* tab : {MainScreens::kLogon, MainScreens::kConsole, MainScreens::kMember, MainScreens::kSafety,
                            MainScreens::kWeb})
        EXPECT_TRUE(seen.count(std::string("controller ") + tab)) << tab;
}

TEST(MainScreenRequests, AnEmptyRegistryProvidesNone)
{
    MainScreenRegistry registry;
    EXPECT_EQ(Missing(registry).size(), MainScreenRequests().size());
}

TEST(MainScreenRequests, EachRequestWithoutItsRegistrationIsReportedAlone)
{
    const auto& requests = MainScreenRequests();
    for (size_t left_out = 0; left_out < requests.size(); ++left_out) {
        MainScreenRegistry registry;
        for (size_t i = 0; i < requests.size(); ++i)
            if (i != left_out)
                RegisterFor(registry, requests[i]);
        EXPECT_EQ(Missing(registry), std::vector<std::string>{RequestKey(requests[left_out])});
    }
}

TEST(MainScreenRequests, KindsAreNotInterchangeable)
{
    MainScreenRegistry registry;
    // A view under a controller's name, a call under another class: neither counts.
    registry.addView(MainScreens::kConsole,
                     [](const Json::Value&, const MainScreenRegistry::Callbacks&, QWidget*) { return nullptr; });
    registry.addCall(MainScreens::kMember, MainScreens::kTurnWifiView, [](QObject*, const Json::Value&) {});
    registry.addCall(MainScreens::kConsole, "someOtherCall", [](QObject*, const Json::Value&) {});
    EXPECT_FALSE(registry.provides({MainScreenRequest::kController, MainScreens::kConsole}));
    EXPECT_FALSE(registry.provides({MainScreenRequest::kCall, MainScreens::kConsole, MainScreens::kTurnWifiView}));
    // An empty factory is no registration.
    registry.addController(MainScreens::kSafety, nullptr);
    EXPECT_FALSE(registry.provides({MainScreenRequest::kController, MainScreens::kSafety}));
    // A presented screen: its presenter or its controller.
    registry.addController(MainScreens::kBindOtpAlert, [](const Json::Value&) { return nullptr; });
    EXPECT_TRUE(registry.provides({MainScreenRequest::kPresented, MainScreens::kBindOtpAlert}));
    EXPECT_FALSE(registry.provides({MainScreenRequest::kPresented, MainScreens::kLogonConflict}));
}

TEST(RootControllerPlaceholders, APlaceholderIsToldFromARegisteredWindow)
{
    RootControllerRegistry roots;
    const auto& ids = RootControllerRegistry::secondaryIdentifiers();
    ASSERT_GE(ids.size(), 2u);
    roots.add(ids[0], [](const Json::Value&) { return nullptr; });
    roots.addPlaceholders();
    EXPECT_FALSE(roots.isPlaceholder(ids[0]));
    for (size_t i = 1; i < ids.size(); ++i) {
        EXPECT_TRUE(roots.contains(ids[i])) << ids[i];
        EXPECT_TRUE(roots.isPlaceholder(ids[i])) << ids[i];
    }
    // A real window registered later replaces its placeholder.
    roots.add(ids[1], [](const Json::Value&) { return nullptr; });
    EXPECT_FALSE(roots.isPlaceholder(ids[1]));
    roots.clear();
    EXPECT_FALSE(roots.isPlaceholder(ids[2 % ids.size()]));
}
