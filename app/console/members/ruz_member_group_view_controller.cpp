/*
 * Shows one group as three centred labels and places them by hand whenever the view changes size.
 * loadView makes the labels, viewDidLoad sets the paddings and fonts, and setGroup fills in the
 * texts. The view reports its resizes through a callback, so the layout arithmetic stays in the
 * controller.
 */
#include "app/console/members/ruz_member_group_view_controller.h"

#include "app/api/ruz_acc_mgr.h"
#include "app/api/vpn_group_data_integrator.h"
#include "app/uikit/ns_localized.h"
#include "app/uikit/ui_font.h"
#include "app/uikit/ui_view.h"

namespace {

// Lays the panel out again whenever its pane resizes it.
class GroupPanelView : public UIView {
public:
    explicit GroupPanelView(std::function<void()> onResize) : onResize_(std::move(onResize)) {}

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        UIView::resizeEvent(event);
        if (onResize_) onResize_();
    }

private:
    std::function<void()> onResize_;
};

}  // namespace

RuzMemberGroupViewController::RuzMemberGroupViewController(QObject* parent) : RuzBaseViewController(parent) {}

void RuzMemberGroupViewController::loadView()
{
    QPointer<RuzMemberGroupViewController> self(this);
    // The view holds the controller weakly, so a resize after the controller is gone does nothing.
    auto* v = new GroupPanelView([self] {
        if (self) self->layoutSubviews();
    });
    v->setObjectName("RuzMemberGroupViewController");
    v->resize(488, 548);
    titleLabel_ = new UILabel(v);
    titleLabel_->setObjectName("titleLabel");
    titleLabel_->setFont(UIFont::systemFontOfSize(14));
    titleLabel_->setTextColor(QColor(255, 255, 255, 153));
    titleLabel_->setTextAlignment(Qt::AlignHCenter);
    contentLabel_ = new UILabel(v);
    contentLabel_->setObjectName("contentLabel");
    contentLabel_->setTextAlignment(Qt::AlignHCenter);
    memberCountLabel_ = new UILabel(v);
    memberCountLabel_->setObjectName("memberCountLabel");
    memberCountLabel_->setTextAlignment(Qt::AlignHCenter);
    setView(v);
}

void RuzMemberGroupViewController::viewDidLoad()
{
    RuzBaseViewController::viewDidLoad();
    // The paddings are 0 until here, so they are set before the layout at the end.
    topPadding = kTopPadding;
    for (qreal& p : contentPaddings) p = kContentPadding;
    memberCountLabel_->setFont(UIFont::systemFontOfSize(13));
    memberCountLabel_->setTextColor(QColor(255, 255, 255, 102));
    contentLabel_->setFont(UIFont::systemFontOfSize(20));
    contentLabel_->setTextColor(QColor(255, 255, 255, 204));
    layoutSubviews();
}

void RuzMemberGroupViewController::setGroup(const VgroupRef& group)
{
    // Compares the pointers, not the contents. As group_ starts out null, a null group passed
    // first also returns here.
    if (group == group_) return;
    group_ = group;
    // Called for its effect: the labels are made in loadView and must exist before the texts are
    // set.
    view();
    auto node = group ? group->dataIntegrator() : nullptr;
    QString title;
    // The last piece of the node's path is the title, so "A\B" gives "B". Without a node or path
    // the service's name stands in, and the title stays empty when there is no account data.
    if (node && !node->path.empty()) {
        title = QString::fromStdString(node->path).split('\\').last();
    } else {
        RuzAccApiDataPtr data = RuzAccMgr::shared()->apiData();
        if (data) title = QString::fromStdString(data->serviceModel.servicename);
    }
    titleLabel_->setText(title);
    contentLabel_->setText(group ? QString::fromStdString(group->name) : QString());
    const unsigned long count = node ? static_cast<unsigned long>(node->memberCount) : 0;
    memberCountLabel_->setText(QString("- %1%2 -").arg(count).arg(NSLocalizedString("MEMBERS")));
}

void RuzMemberGroupViewController::layoutSubviews()
{
    QWidget* v = view();
    const qreal w = v->width();
    const qreal left = contentPaddings.empty() ? 0 : contentPaddings.front();
    // A single padding serves both sides, and an empty list means 0. With 12 on each side, a width
    // of 488 leaves 464 for the labels.
    const qreal right = contentPaddings.size() > 1 ? contentPaddings[1] : left;
    const qreal inner = qMax<qreal>(0, w - left - right);
    titleLabel_->setFrame(QRectF(left, 16, inner, 20));
    contentLabel_->setFrame(QRectF(left, topPadding + 16, inner, 28));
    // Follows the name, 28 high, after a gap of 8. With topPadding 49 the name starts at 65 and
    // the count at 101; the title's position doesn't depend on topPadding.
    memberCountLabel_->setFrame(QRectF(left, topPadding + 16 + 28 + 8, inner, 18));
}
