/*
 * Builds the main window's nested views and passes the application's quit and open-address
 * requests to actions installed from outside. main makes the single instance on first use and
 * resetMain frees it, after which main would make a new one. The view pointers are filled in
 * viewDidLoad, so the accessors go through view() before reading them.
 */
#include "app/shell/ruz_mac_maintab_view_controller.h"

#include <QVBoxLayout>

#include "app/foundation/logger/logger_protocol.h"

namespace {
RuzMacMaintabViewController* g_main = nullptr;
}

RuzMacMaintabViewController* RuzMacMaintabViewController::main()
{
    if (!g_main)
        g_main = new RuzMacMaintabViewController;
    return g_main;
}

void RuzMacMaintabViewController::resetMain()
{
    // Pointers got from main earlier dangle after this; with no instance the delete does nothing.
    delete g_main;
    g_main = nullptr;
}

void RuzMacMaintabViewController::viewDidLoad()
{
    RuzNewSceneBaseViewController::viewDidLoad();
    QWidget* v = view();
    v->setObjectName("mainWindow");
    auto* layout = new QVBoxLayout(v);
    layout->setContentsMargins(0, 0, 0, 0);
    contentView_ = new QWidget(v);
    contentView_->setObjectName("contentView");
    layout->addWidget(contentView_);
    auto* inner = new QVBoxLayout(contentView_);
    inner->setContentsMargins(0, 0, 0, 0);
    // The layout view is a child of the content view and, with zero margins on both layouts,
    // covers its whole area.
    layoutView_ = new QWidget(contentView_);
    layoutView_->setObjectName("layoutView");
    inner->addWidget(layoutView_);
}

QWidget* RuzMacMaintabViewController::contentView()
{
    view();
    return contentView_;
}

QWidget* RuzMacMaintabViewController::layoutView()
{
    view();
    return layoutView_;
}

void RuzMacMaintabViewController::show()
{
    if (deskBridge())
        deskBridge()->makeKeyAndOrderFront();
}

void RuzMacMaintabViewController::catchNSWindowSuccess()
{
    RuzNewSceneBaseViewController::catchNSWindowSuccess();
    deskBridge()->setIsMainWindow(true);
    deskBridge()->hiddenWindowButton(kDeskButtonZoom);
    deskBridge()->alertLocate(kDeskLocateCentre);
}

void RuzMacMaintabViewController::applicationShouldTerminate()
{
    // Calling an empty std::function would throw, so a quit without an installed action passes
    // quietly.
    if (exitAction)
        exitAction();
}

void RuzMacMaintabViewController::deskBridge(DeskBridge* bridge, const std::vector<std::string>& urls)
{
    (void)bridge;
    if (openURLsAction) {
        openURLsAction(urls);
        return;
    }
    // No login flow installed: the addresses (which may carry a sign-in code) are not kept.
    if (auto log = Logger::logger())
        log->logInfo("[RuzMacMaintabViewController] " + std::to_string(urls.size()) +
                     " opened address(es) with no login flow to take them");
}
