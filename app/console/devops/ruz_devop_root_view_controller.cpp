/*
 * Shows a title and a member count for the current choice: all members, one section or one group.
 * The configure methods store the mode and, for a group, a copy of its model, and then refresh the
 * two labels. Counts are read from the account on each refresh, so the page shows new member data
 * only when it is refreshed again. Choices made before the view is loaded are kept and shown by
 * viewDidLoad.
 */
#include "app/console/devops/ruz_devop_root_view_controller.h"

#include "app/api/ruz_acc_mgr.h"
#include "app/uikit/ns_localized.h"
#include "app/uikit/ui_font.h"

namespace {

// The localised format of `key` with `count` for its one number ("%ld",
// "%d" or "%@").
QString CountText(const char* key, int64_t count)
{
    QString format = NSLocalizedString(key);
    const QString n = QString::number(count);
    // The first placeholder found is replaced wherever it occurs, so "%d devices" with 5 gives "5
    // devices". A text without a placeholder is returned unchanged.
    for (const char* p : {"%ld", "%lld", "%d", "%@"})
        if (format.contains(p)) return format.replace(p, n);
    return format;
}

}  // namespace

RuzDevopRootViewController::RuzDevopRootViewController(QObject* parent) : RuzBaseViewController(parent) {}
RuzDevopRootViewController::~RuzDevopRootViewController() = default;

void RuzDevopRootViewController::loadView()
{
    auto* view = new UIView();
    view->setObjectName("devopRootView");
    view->setBackgroundColor(bgColor());
    setView(view);
    titleLabel_ = new UILabel(view);
    titleLabel_->setObjectName("devopRootTitle");
    titleLabel_->setFont(UIFont::boldSystemFontOfSize(18));
    titleLabel_->setTextColor(QColor(255, 255, 255, 230));
    contentLabel_ = new UILabel(view);
    contentLabel_->setObjectName("devopRootContent");
    contentLabel_->setFont(UIFont::systemFontOfSize(13));
    contentLabel_->setTextColor(QColor(255, 255, 255, 153));
    contentLabel_->setNumberOfLines(0);
}

void RuzDevopRootViewController::viewDidLoad()
{
    RuzBaseViewController::viewDidLoad();
    // Shows whatever mode was set earlier, since refreshes before this point return without doing
    // anything.
    reloadDevopRootDisplay();
}

void RuzDevopRootViewController::viewDidLayoutSubviews()
{
    // Leaves 24 on each side, so a view 400 wide gives labels of 352; the clamp avoids a negative
    // width.
    const qreal w = std::max<qreal>(0, view()->width() - 48);
    titleLabel_->setFrame(QRectF(24, 24, w, 26));
    // The text starts 10 below the title, which ends at 24 + 26 = 50, and grows with its wrapped
    // height but is never lower than 20.
    contentLabel_->setFrame(QRectF(24, 60, w, std::max<qreal>(20, contentLabel_->heightForWidth(int(w)))));
}

// Drops any group model that does not belong to the new mode, so an old group cannot reappear
// later. It supplies no model itself: a group mode set here without a stored one shows an empty
// title and a count of 0.
void RuzDevopRootViewController::setMode(int64_t mode)
{
    displayMode_ = mode;
    if (mode != kModeHardwareGroup) hardwareGroupModel_.reset();
    if (mode != kModeSoftwareGroup) softwareGroupModel_.reset();
    reloadDevopRootDisplay();
}

void RuzDevopRootViewController::configureDevopAllMembers() { setMode(kModeAll); }
void RuzDevopRootViewController::configureDevopHardwareSection() { setMode(kModeHardware); }
void RuzDevopRootViewController::configureDevopSoftwareSection() { setMode(kModeSoftware); }

void RuzDevopRootViewController::configureDevopHardwareGroup(const RuzDevopsDeviceGroupModel& group)
{
    // Copies the group, so the caller's object may go away after the call. The name and id stay as
    // they were at this moment, while the count is worked out again on each refresh.
    hardwareGroupModel_ = std::make_shared<const RuzDevopsDeviceGroupModel>(group);
    softwareGroupModel_.reset();
    displayMode_ = kModeHardwareGroup;
    reloadDevopRootDisplay();
}

void RuzDevopRootViewController::configureDevopSoftwareGroup(const RuzDevopsVpnidGroupModel& group)
{
    // The model and mode are both in place before the refresh, which reads them together.
    softwareGroupModel_ = std::make_shared<const RuzDevopsVpnidGroupModel>(group);
    hardwareGroupModel_.reset();
    displayMode_ = kModeSoftwareGroup;
    reloadDevopRootDisplay();
}

// A hardware member carries a single group id, so it counts towards one group at most. Null
// entries are skipped.
int64_t RuzDevopRootViewController::hardwareGroupCount(const std::vector<RuzDevopsModelPtr>& members, int64_t groupId)
{
    int64_t n = 0;
    for (const auto& m : members)
        if (m && m->device_group_id == groupId) ++n;
    return n;
}

// A software member may list several groups and counts in each, so the group counts can add up to
// more than the number of members. A member with ids 3, 5, 3 adds 1 to group 3.
int64_t RuzDevopRootViewController::softwareGroupCount(const std::vector<RuzDevopsModelPtr>& members, int64_t groupId)
{
    int64_t n = 0;
    for (const auto& m : members) {
        if (!m) continue;
        for (int64_t id : m->member_group_ids)
            if (id == groupId) {
                ++n;  // once, however many entries match
                break;
            }
    }
    return n;
}

void RuzDevopRootViewController::reloadDevopRootDisplay()
{
    // The labels exist only once loadView has run, so the configure methods can be called earlier
    // without touching them.
    if (!isViewLoaded()) return;
    auto acc = RuzAccMgr::shared();
    QString title;
    QString content;
    switch (displayMode_) {
    case kModeHardware:
        title = NSLocalizedString("DEVOPS_SECTION_HARDWARE");
        content = CountText("DEVOP_ROOT_SECTION_HW_COUNT", int64_t(acc->devopsHardwareSortedMembers().size()));
        break;
    case kModeSoftware:
        title = NSLocalizedString("DEVOPS_SECTION_SOFTWARE");
        content = CountText("DEVOP_ROOT_SECTION_SW_COUNT", int64_t(acc->devopsSoftwareSortedMembers().size()));
        break;
    case kModeHardwareGroup:
        // Group names come from the web API: plain text.
        title = hardwareGroupModel_ ? QString::fromStdString(hardwareGroupModel_->name) : QString();
        content = CountText("DEVOP_ROOT_GROUP_HW_COUNT",
                            hardwareGroupModel_ ? hardwareGroupCount(acc->devopsHardwareSortedMembers(),
                                                                     hardwareGroupModel_->groupId)
                                                : 0);
        break;
    case kModeSoftwareGroup:
        title = softwareGroupModel_ ? QString::fromStdString(softwareGroupModel_->name) : QString();
        content = CountText("DEVOP_ROOT_GROUP_SW_COUNT",
                            softwareGroupModel_ ? softwareGroupCount(acc->devopsSoftwareSortedMembers(),
                                                                     softwareGroupModel_->group_id)
                                                : 0);
        break;
    // Takes the all-members mode and any value without a case of its own.
    default:
        title = NSLocalizedString("DEVOP_ROOT_TITLE");
        content = CountText("DEVOP_ROOT_CONTENT", int64_t(acc->devopsMembers().size()));
        break;
    }
    titleLabel_->setText(title);
    contentLabel_->setText(content);
    // The content label's height depends on its text, so the frames are worked out again after
    // each change.
    viewDidLayoutSubviews();
}
