#include "app/shell/settings/ruz_mac_option_view_controller.h"

#include "app/api/ruz_acc_mgr.h"
#include "app/shell/feedback/ruz_feedback_pad_view_controller.h"
#include "app/shell/mainwindow/main_screen_registry.h"
#include "app/shell/neighbours/window_neighbours.h"
#include "app/shell/settings/ruz_mac_comm_setting_view_controller.h"
#include "app/uikit/ns_localized.h"
#include "app/uikit/ui_button.h"
#include "app/uikit/ui_image_view.h"
#include "app/uikit/ui_view.h"
#include "app/widgets/theme/ui_color.h"
#include "app/widgets/theme/ui_image.h"

struct RuzMacOptionViewController::Observer : RuzConfigurationDelegate {
    QPointer<RuzMacOptionViewController> pane;
    void onConfigurationChanged(const std::shared_ptr<RuzConfigurationModel>& model) override
    {
        if (pane) pane->setSetting(model);
    }
};

std::array<RuzMacOptionViewController::PageFactory, 3>& RuzMacOptionViewController::pageFactories()
{
    static std::array<PageFactory, 3> table = {
        [] { return static_cast<UIViewController*>(new RuzMacCommSettingViewController); },
        [] { return MainScreenRegistry::shared().makeController("RuzMessageViewController"); },
        [] { return static_cast<UIViewController*>(new RuzFeedbackPadViewController); },
    };
    return table;
}

RuzMacOptionViewController::RuzMacOptionViewController(QObject* parent) : RuzBaseViewController(parent) {}
RuzMacOptionViewController::~RuzMacOptionViewController() = default;

void RuzMacOptionViewController::loadView()
{
    auto* v = new UIView;
    v->setBackgroundColor(UIColor::screenBackground());
    setView(v);
}

void RuzMacOptionViewController::viewDidLoad()
{
    RuzBaseViewController::viewDidLoad();
    QWidget* v = view();
    v->setObjectName("RuzMacOptionViewController");
    const char* titles[3] = {"COMMON_SETTING", "MESSAGE_TITLE", "RuzPadPersona_feedback"};
    for (int i = 0; i < 3; ++i) {
        auto* b = new UIButton(v);
        b->setObjectName(QString("section%1").arg(i));
        b->setProperty("tag", i);
        b->setTitle(NSLocalizedString(titles[i]));
        b->setTitleColor(QColor(255, 255, 255, 128));
        b->setTitleColor(QColor(255, 255, 255, 230), UIControlStateSelected);
        QFont f = b->font();
        f.setPixelSize(14);
        b->setFont(f);
        b->sizeToFit();
        b->setGeometry(30 + 100 * i, 16, b->width() + 4, 30);
        QPointer<RuzMacOptionViewController> self(this);
        b->addTarget([self](UIButton* sender) {
            if (self) self->sectionButtonClick(sender);
        });
        buttons_[static_cast<size_t>(i)] = b;
        auto* l = new UIView(v);
        l->setBackgroundColor(QColor(55, 115, 245));
        l->setGeometry(b->x() + (b->width() - 24) / 2, 46, 24, 2);
        lines_[static_cast<size_t>(i)] = l;
    }
    redImage_ = new UIImageView(UIImage::imageNamed("redround", QSizeF(8, 8)), v);
    redImage_->setObjectName("redImage");
    auto* separator = new UIView(v);
    separator->setBackgroundColor(QColor(255, 255, 255, 20));
    separator->setGeometry(0, 56, 2000, 1);
    contentView_ = new QWidget(v);
    contentView_->setObjectName("contentView");
    viewDidLayoutSubviews();

    buttons_[0]->setSelected(true);
    lines_[1]->setHidden(true);
    lines_[2]->setHidden(true);
    pages_[0] = pageFactories()[0]();
    addChildViewController(pages_[0]);
    pages_[0]->view()->setParent(contentView_);
    pages_[0]->view()->setGeometry(contentView_->rect());
    pages_[0]->view()->show();
    currentVC_ = pages_[0];

    setSetting(RuzConfigurationManager::defaultManager()->model());
    setUnread(RuzMessageManager::shared()->hasUnreadMessage());
    observer_ = std::make_shared<Observer>();
    observer_->pane = this;
    RuzConfigurationManager::addObserver(observer_);
    QPointer<RuzMacOptionViewController> self(this);
    tokens_.push_back(NotificationCenter::Default().AddObserver(
        RuzMessageListDidChangeNotification, nullptr, [self](const Notification& n) {
            if (self) self->setUnread(n.userInfo.isObject() && n.userInfo.get("unread", false).asBool());
        }));
    tokens_.push_back(NotificationCenter::Default().AddObserver(
        RuzAccMgrAccountStateDidChangeNotification, nullptr, [self](const Notification&) {
            if (self) self->setSetting(self->setting_);
        }));
}

void RuzMacOptionViewController::viewDidLayoutSubviews()
{
    if (!contentView_) return;
    contentView_->setGeometry(0, 57, view()->width(), std::max(0, view()->height() - 57));
    for (auto& p : pages_)
        if (p) p->view()->setGeometry(contentView_->rect());
}

void RuzMacOptionViewController::chooseIndex(int index)
{
    if (index < 0 || index > 2 || !buttons_[static_cast<size_t>(index)]) return;
    sectionButtonClick(buttons_[static_cast<size_t>(index)]);
}

void RuzMacOptionViewController::sectionButtonClick(UIButton* sender)
{
    if (!sender) return;
    const int i = sender->property("tag").toInt();
    if (i < 0 || i > 2) return;
    for (int k = 0; k < 3; ++k) {
        buttons_[static_cast<size_t>(k)]->setSelected(false);
        lines_[static_cast<size_t>(k)]->setHidden(true);
    }
    buttons_[static_cast<size_t>(i)]->setSelected(true);
    lines_[static_cast<size_t>(i)]->setHidden(false);
    if (!pages_[static_cast<size_t>(i)]) {
        UIViewController* made = pageFactories()[static_cast<size_t>(i)]();
        pages_[static_cast<size_t>(i)] = made;
        made->view()->setParent(contentView_);
        made->view()->setGeometry(contentView_->rect());
        made->view()->hide();
        addChildViewController(made);
    }
    UIViewController* to = pages_[static_cast<size_t>(i)];
    if (to != currentVC_) {
        // The switch of the pages: from the one on show to the chosen one.
        if (currentVC_) {
            transitionFromViewController(currentVC_, to);
        }
        to->view()->show();
        to->view()->raise();
        currentVC_ = to;
    }
}

void RuzMacOptionViewController::setSetting(const std::shared_ptr<RuzConfigurationModel>& setting)
{
    setting_ = setting;
    if (!setting || !buttons_[0]) return;
    if (setting->usePrivateDomain()) {
        chooseIndex(0);
        buttons_[1]->setHidden(true);
        buttons_[2]->setHidden(true);
        redImage_->setHidden(true);
    } else {
        const bool logon = RuzAccMgr::shared()->isLogon();
        buttons_[1]->setHidden(!logon);
        buttons_[2]->setHidden(false);
        // The feedback button's leading space: 200 after the messages button, else 100.
        buttons_[2]->move(30 + (logon ? 200 : 100), buttons_[2]->y());
        lines_[2]->move(buttons_[2]->x() + (buttons_[2]->width() - 24) / 2, lines_[2]->y());
        redImage_->setHidden(!unread_ || !logon);
    }
    redImage_->setGeometry(buttons_[1]->geometry().right() + 2, buttons_[1]->y() + 4, 8, 8);
}

int RuzMacOptionViewController::feedbackButton_leftPadding() const { return buttons_[2] ? buttons_[2]->x() - 30 : 0; }

void RuzMacOptionViewController::setUnread(bool unread)
{
    unread_ = unread;
    if (redImage_) redImage_->setHidden(!unread || (buttons_[1] && buttons_[1]->isHidden()));
}
