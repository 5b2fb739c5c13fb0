// The main window's root controller (one for the whole run): a content view
// that the main screens fill and a layout view over it.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/shell/ruz_new_scene_base_view_controller.h"

class RuzMacMaintabViewController : public RuzNewSceneBaseViewController {
    Q_OBJECT
public:
    static constexpr int kWidth = 800;
    static constexpr int kHeight = 548;

    static RuzMacMaintabViewController* main();
    // Frees the one instance (the end of a test or of the program).
    static void resetMain();

    QWidget* contentView();
    QWidget* layoutView();
    // Brings the main window forward.
    void show();

    void viewDidLoad() override;
    void catchNSWindowSuccess() override;
    // The application's requests, through the main window's bridge: the exit
    // action runs before the program ends; opened addresses go to the login flows.
    void applicationShouldTerminate() override;
    using RuzNewSceneBaseViewController::deskBridge;
    void deskBridge(DeskBridge* bridge, const std::vector<std::string>& urls) override;
    // What the main window's commands and login flows install.
    std::function<void()> exitAction;
    std::function<void(const std::vector<std::string>& urls)> openURLsAction;

private:
    using RuzNewSceneBaseViewController::RuzNewSceneBaseViewController;
    QPointer<QWidget> contentView_;
    QPointer<QWidget> layoutView_;
};
