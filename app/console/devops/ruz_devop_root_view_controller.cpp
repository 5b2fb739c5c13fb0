#include "app/console/devops/ruz_devop_root_view_controller.h"

RuzDevopRootViewController::RuzDevopRootViewController(QObject* parent) : RuzBaseViewController(parent) {}
RuzDevopRootViewController::~RuzDevopRootViewController() = default;
void RuzDevopRootViewController::loadView() { setView(new UIView()); }
void RuzDevopRootViewController::viewDidLoad() { RuzBaseViewController::viewDidLoad(); }
void RuzDevopRootViewController::configureDevopAllMembers() {}
void RuzDevopRootViewController::configureDevopHardwareSection() {}
void RuzDevopRootViewController::configureDevopSoftwareSection() {}
void RuzDevopRootViewController::configureDevopHardwareGroup(const RuzDevopsDeviceGroupModel&) {}
void RuzDevopRootViewController::configureDevopSoftwareGroup(const RuzDevopsVpnidGroupModel&) {}
void RuzDevopRootViewController::reloadDevopRootDisplay() {}
int64_t RuzDevopRootViewController::hardwareGroupCount(const std::vector<RuzDevopsModelPtr>&, int64_t) { return 0; }
int64_t RuzDevopRootViewController::softwareGroupCount(const std::vector<RuzDevopsModelPtr>&, int64_t) { return 0; }
void RuzDevopRootViewController::setMode(int64_t mode) { displayMode_ = mode; }
