// The main window's root controller (one for the whole run): a content view
// that the main screens fill and a layout view over it.
#pragma once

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

private:
    using RuzNewSceneBaseViewController::RuzNewSceneBaseViewController;
    QPointer<QWidget> contentView_;
    QPointer<QWidget> layoutView_;
};
