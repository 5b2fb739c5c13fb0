// The bases every screen builds on: BaseViewController (a light background),
// RuzBaseViewController (what screens derive from).
#pragma once

#include "app/uikit/ui_view_controller.h"

class BaseViewController : public UIViewController {
    Q_OBJECT
public:
    using UIViewController::UIViewController;
    void viewDidLoad() override;
};

class RuzBaseViewController : public BaseViewController {
    Q_OBJECT
public:
    using BaseViewController::BaseViewController;
};
