/*
 * Builds the two-pane frame of a tab and runs the tab's start-up around it. The host's loadView
 * makes the frame and keeps its parts; viewDidLoad then wires the search button, lets the subclass
 * fill the panes and refreshes. Children handed to FillPane carry a dynamic property, by which
 * their pane finds them again on each resize.
 */
#include "app/console/members/member_tab_frame.h"

#include "app/api/ruz_acc_mgr.h"
#include "app/console/members/member_row_icons.h"
#include "app/uikit/ns_localized.h"
#include "app/uikit/ui_font.h"

namespace member_tab_frame {

namespace {

// A pane that keeps its children filling it.
class MemberTabPane : public UIView {
public:
    using UIView::UIView;

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        UIView::resizeEvent(event);
        // Only children marked by FillPane are stretched; others in the pane keep their own
        // geometry.
        for (QObject* o : children())
            if (auto* w = qobject_cast<QWidget*>(o); w && w->property("fillsPane").toBool()) w->setGeometry(rect());
    }
};

}  // namespace

Frame Build(UIView* v, int width, int height, int leftWidth, int searchHeight)
{
    Frame f;
    f.left = new MemberTabPane(v);
    f.left->setObjectName("leftView");
    f.left->setFrame(QRectF(0, searchHeight, leftWidth, height - searchHeight));
    f.search = new UIView(v);
    f.search->setObjectName("searchView");
    f.search->setFrame(QRectF(0, 0, leftWidth, searchHeight));
    // Comes after the search view's frame is set, because MakeButton takes the button's width from
    // the bar: 240 - 24 = 216.
    f.button = MakeButton(f.search);
    f.right = new MemberTabPane(v);
    f.right->setObjectName("rightView");
    f.right->setFrame(QRectF(leftWidth, 0, width - leftWidth, height));
    // The line between the tree and the panel.
    auto* separator = new UIView(QRectF(leftWidth, 0, 1, height), v);
    // Made after the right pane, so it is stacked above it and covers the pane's first point.
    separator->setObjectName("paneSeparator");
    separator->setBackgroundColor(QColor(255, 255, 255, 20));
    return f;
}

void FillPane(QWidget* pane, QWidget* child)
{
    child->setProperty("fillsPane", true);
    uikit::addSubview(pane, child);
    // The pane sizes its children only when it is itself resized, so the first fit is made here.
    child->setGeometry(pane->rect());
}

UIButton* MakeButton(UIView* bar)
{
    auto* b = new UIButton(QRectF(12, 8, bar->width() - 24, 32), bar);
    b->setObjectName("searchButton");
    b->setBackgroundColor(QColor(255, 255, 255, 15));
    b->layer()->setCornerRadius(16);
    b->setImage(member_rows::Icon("member_search"));
    b->setFont(UIFont::systemFontOfSize(13));
    b->setTitleEdgeInsets(UIEdgeInsets{0, 6, 0, 0});
    return b;
}

void SetTitles(UIButton* button)
{
    button->setTitle(NSLocalizedString("HOST_SEARCH"), UIControlStateNormal);
    button->setTitleColor(QColor(255, 255, 255, 77), UIControlStateNormal);
    button->setTitleColor(QColor(255, 255, 255, 153), UIControlStateSelected);
    button->setTitleColor(QColor(255, 255, 255, 153), UIControlStateHighlighted);
}

void ShowResult(UIButton* button, UIView* bar, const QString& title)
{
    button->setTitle(title, UIControlStateSelected);
    button->setSelected(true);
    bar->setHidden(false);
}

void Cancel(UIButton* button, UIView* bar)
{
    button->setSelected(false);
    bar->setHidden(false);
}

}  // namespace member_tab_frame

MemberTabHost::~MemberTabHost() { tokens_.clear(); }

void MemberTabHost::loadView()
{
    auto* v = new UIView;
    v->setObjectName(metaObject()->className());
    v->resize(kWidth, kHeight);
    const member_tab_frame::Frame f = member_tab_frame::Build(v, kWidth, kHeight, kLeftWidth, kSearchHeight);
    leftView_ = f.left;
    rightView_ = f.right;
    searchView_ = f.search;
    searchButton_ = f.button;
    setView(v);
}

void MemberTabHost::viewDidLoad()
{
    RuzBaseViewController::viewDidLoad();
    member_tab_frame::SetTitles(searchButton_);
    // The callbacks below hold the tab by QPointer, which turns null when the tab is destroyed; a
    // late click or notification then does nothing.
    QPointer<MemberTabHost> self(this);
    searchButton_->addTarget([self](UIButton*) {
        if (self) self->searchButtonClick();
    });
    // The panes are set up before the observer is added and before the first refresh, so a
    // subclass's refresh can count on what it built here.
    setupSubviews();
    tokens_.push_back(NotificationCenter::Default().AddObserver(
        RuzAccMgrPostLoginDataReadyNotification, RuzAccMgr::shared().get(), [self](const Notification&) {
            if (self) self->_onPostLoginDataReady();
        }));
    _refreshUI();
}
