#include "app/shell/settings/ruz_mac_setting_view_controller.h"

#include <QEnterEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>

#include <map>

#include "app/api/ruz_acc_mgr.h"
#include "app/api/zovo_dynamic_domain.h"
#include "app/foundation/logger/logger_protocol.h"
#include "app/foundation/logger/ruz_log_manager.h"
#include "app/foundation/settings/ruz_configuration_manager.h"
#include "app/shell/neighbours/messaging_neighbours.h"
#include "app/shell/neighbours/settings_neighbours.h"
#include "app/shell/neighbours/window_neighbours.h"
#include "app/uikit/ns_localized.h"
#include "app/uikit/ui_image_view.h"
#include "app/uikit/ui_view.h"
#include "app/widgets/theme/ui_image.h"

namespace {

constexpr const char* kTag = "[RuzMacSettingViewController]";

void Log(char level, const std::string& line)
{
    if (auto l = Logger::logger()) level == 'D' ? l->logDebug(line) : l->logInfo(line);
}

}  // namespace

// ---- the row ----

RuzMacSettingTableViewCell::RuzMacSettingTableViewCell(QWidget* parent) : QWidget(parent)
{
    setObjectName("cell");
    setAttribute(Qt::WA_Hover);
    image_ = new UIImageView(this);
    image_->setObjectName("imageView");
    title_ = new QLabel(this);
    title_->setObjectName("textLabel");
    QPalette p = title_->palette();
    p.setColor(QPalette::WindowText, QColor(255, 255, 255, 204));
    title_->setPalette(p);
    QFont f = title_->font();
    f.setPixelSize(13);
    title_->setFont(f);
    setFixedHeight(kHeight);
}

void RuzMacSettingTableViewCell::setTitle(const QString& title)
{
    title_->setText(title);
    layoutSubviews();
}

QString RuzMacSettingTableViewCell::title() const { return title_->text(); }

void RuzMacSettingTableViewCell::setIcon(const QString& imageName)
{
    icon_ = imageName;
    image_->setImage(imageName.isEmpty() ? QImage() : UIImage::imageNamed(imageName, QSizeF(16, 16)));
    layoutSubviews();
}

void RuzMacSettingTableViewCell::setIs_warnning(bool on)
{
    warning_ = on;
    if (on)
        setIcon("redround");
    else if (icon_ == "redround")
        setIcon("");
    layoutSubviews();
}

double RuzMacSettingTableViewCell::textLabel_leftPadding() const
{
    if (warning_) return 30;
    if (!image_->image().isNull()) return 38;
    return 16;
}

void RuzMacSettingTableViewCell::layoutSubviews()
{
    // Layout margins of 12 on both sides; the dot sits in them, an icon before the title.
    const QSize s = warning_ ? QSize(8, 8) : QSize(16, 16);
    image_->setGeometry(12, (kHeight - s.height()) / 2, s.width(), s.height());
    image_->setVisible(!image_->image().isNull());
    const int x = static_cast<int>(textLabel_leftPadding());
    title_->setGeometry(x, 0, std::max(0, width() - x - 12), kHeight);
}

void RuzMacSettingTableViewCell::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    layoutSubviews();
}

void RuzMacSettingTableViewCell::enterEvent(QEnterEvent* e)
{
    hovered_ = true;
    update();
    QWidget::enterEvent(e);
}

void RuzMacSettingTableViewCell::leaveEvent(QEvent* e)
{
    hovered_ = false;
    update();
    QWidget::leaveEvent(e);
}

void RuzMacSettingTableViewCell::paintEvent(QPaintEvent*)
{
    if (!hovered_) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 15));
    p.drawRoundedRect(rect(), 4, 4);
}

void RuzMacSettingTableViewCell::mouseReleaseEvent(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) emit clicked();
}

// ---- the menu ----

RuzMacSettingViewController::RuzMacSettingViewController(QObject* parent) : RuzBaseViewController(parent) {}

RuzMacSettingViewController::~RuzMacSettingViewController() = default;

std::string RuzMacSettingViewController::analyticsElement(const std::string& key)
{
    static const std::map<std::string, std::string> names = {
        {"RuzPadPersona_common", "通用设置"},          {"RuzPadPersona_mssage", "我的消息_消息列表"},
        {"RuzPadPersona_dump", "诊断功能_诊断"},       {"RuzPadPersona_useHelp", "导航栏_使用帮助"},
        {"RuzPadPersona_about", "关于"},               {"RuzPadPersona_UPDRAGE", "导航栏_检查更新"},
        {"RuzPadPersona_feedback", "导航栏_建议反馈"}, {"LOG", "导航栏_查看日志"},
        {"RuzPadPersona_connectUs", "导航栏_联系我们"}, {"LOCK", "锁定"},
        {"RELOGIN", "导航栏_重新登录"},                {"RuzPadPersona_changeAccount", "导航栏_切换账号"},
        {"RuzPadPersona_cancel", "退出账号"},
    };
    auto it = names.find(key);
    return it == names.end() ? std::string() : it->second;
}

std::vector<std::string> RuzMacSettingViewController::_filterOverseasHiddenItems(const std::vector<std::string>& group,
                                                                                 bool isOverseas)
{
    if (!isOverseas) return group;
    std::vector<std::string> out;
    for (const std::string& k : group)
        if (k != "RuzPadPersona_useHelp" && k != "RuzPadPersona_connectUs" && k != "LOCK") out.push_back(k);
    return out;
}

RuzMacSettingViewController::Groups RuzMacSettingViewController::groupsFor(bool logon, bool privateServer,
                                                                           bool overseas)
{
    auto f = [overseas](std::vector<std::string> g) { return _filterOverseasHiddenItems(g, overseas); };
    Groups g;
    if (logon && privateServer) {
        g = {{"RuzPadPersona_common", "RuzPadPersona_dump"}, f({"LOG", "LOCK"}), {"RELOGIN", "RuzPadPersona_cancel"}};
    } else if (logon) {
        g = {f({"RuzPadPersona_common", "RuzPadPersona_mssage", "RuzPadPersona_dump", "RuzPadPersona_useHelp"}),
             f({"RuzPadPersona_about", "RuzPadPersona_UPDRAGE", "RuzPadPersona_feedback", "LOG",
                "RuzPadPersona_connectUs", "LOCK"}),
             {"RELOGIN", "RuzPadPersona_changeAccount", "RuzPadPersona_cancel"}};
    } else if (privateServer) {
        g = {{"RuzPadPersona_common", "RuzPadPersona_dump"}, {"LOG"}};
    } else {
        g = {f({"RuzPadPersona_common", "RuzPadPersona_dump", "RuzPadPersona_useHelp"}),
             {"RuzPadPersona_about", "RuzPadPersona_UPDRAGE", "RuzPadPersona_feedback", "LOG"}};
    }
    Groups out;
    for (auto& group : g)
        if (!group.empty()) out.push_back(std::move(group));
    return out;
}

int RuzMacSettingViewController::tableviewHeigh() const
{
    size_t rows = 0;
    for (const auto& g : dataSource_) rows += g.size();
    return static_cast<int>(32 * rows + 16 * dataSource_.size() + 4);
}

void RuzMacSettingViewController::viewDidLoad()
{
    RuzBaseViewController::viewDidLoad();
    QWidget* v = view();
    v->setObjectName("RuzMacSettingViewController");
    v->setAttribute(Qt::WA_TranslucentBackground);
    v->setAutoFillBackground(false);
    v->setStyleSheet("background: transparent;");
    v->resize(kWidth, kHeight);
    v->installEventFilter(this);

    const bool logon = RuzAccMgr::shared()->isLogon();
    const auto model = RuzConfigurationManager::defaultManager()->model();
    const bool priv = model && model->usePrivateDomain();
    const std::string region = ZovoDynamicDomainService::sharedInstance().currentRegion();
    const bool overseas = !region.empty() && region == "global";
    dataSource_ = groupsFor(logon, priv, overseas);

    tableBackground_ = new UIView(v);
    tableBackground_->setObjectName("tableBackground");
    tableBackground_->setBackgroundColor(QColor(31, 31, 31));
    tableBackground_->layer()->setCornerRadius(6);
    tableBackground_->layer()->setBorderWidth(0.5);
    tableBackground_->layer()->setBorderColor(QColor(255, 255, 255, 26));
    const int h = tableviewHeigh();
    // Beside the tab bar's settings button, at the window's lower left.
    tableBackground_->setGeometry(64, kHeight - h - 20, kListWidth, h);
    tableview_ = new QWidget(tableBackground_);
    tableview_->setObjectName("tableview");
    // Inside the frame's hairline border.
    tableview_->setGeometry(1, 1, kListWidth - 2, h - 2);
    reloadData();

    setUnread(RuzMessageManager::shared()->hasUnreadMessage());
    QPointer<RuzMacSettingViewController> self(this);
    messages_ = NotificationCenter::Default().AddObserver(
        RuzMessageListDidChangeNotification, nullptr, [self](const Notification& n) {
            if (self) self->setUnread(n.userInfo.isObject() && n.userInfo.get("unread", false).asBool());
        });
    size_t rows = 0;
    for (const auto& g : dataSource_) rows += g.size();
    Log('I', std::string(kTag) + " viewDidLoad");
    Log('D', std::string(kTag) + " L" + std::to_string(__LINE__) + " setupSubviews 完成，isLogon=" +
                 std::to_string(logon ? 1 : 0) + ", isOverseas=" + std::to_string(overseas ? 1 : 0) + ", 共 " +
                 std::to_string(rows) + " 项");
}

void RuzMacSettingViewController::reloadData()
{
    if (!tableview_) return;
    for (auto& c : cells_)
        if (c.second) c.second->deleteLater();
    for (QObject* o : tableview_->children())
        if (auto* w = qobject_cast<QWidget*>(o)) w->deleteLater();
    cells_.clear();
    const bool upgrade = UpgradeInfoSource::shared()->hasUpgradeInfo();
    int y = 0;
    for (size_t g = 0; g < dataSource_.size(); ++g) {
        // The header: RGB 31 with a centred hairline 24 narrower than the list.
        const int headerHeight = g == 0 ? 4 : 16;
        auto* header = new UIView(tableview_);
        header->setBackgroundColor(QColor(31, 31, 31));
        header->setGeometry(0, y, kListWidth - 2, g == 0 ? 3 : 17);
        if (g > 0) {
            auto* line = new UIView(header);
            line->setObjectName("separator");
            line->setBackgroundColor(QColor(255, 255, 255, 26));
            line->setGeometry(12, 8, kListWidth - 2 - 24, 1);
        }
        header->show();
        y += headerHeight;
        for (const std::string& key : dataSource_[g]) {
            auto* cell = new RuzMacSettingTableViewCell(tableview_);
            // By its key, so that a row can be found by name.
            cell->setObjectName(QString::fromStdString(key));
            cell->setGeometry(0, y, kListWidth - 2, RuzMacSettingTableViewCell::kHeight);
            cell->setTitle(NSLocalizedString(key.c_str()));
            if (g == 0) {
                cell->setIcon(QString::fromStdString(key == "RuzPadPersona_mssage" ? key + (unread_ ? "1" : "0") : key));
            } else {
                cell->setIs_warnning(key == "RuzPadPersona_UPDRAGE" && upgrade);
            }
            QPointer<RuzMacSettingViewController> self(this);
            connect(cell, &RuzMacSettingTableViewCell::clicked, this, [self, key] {
                if (self) self->didSelectKey(key);
            });
            cell->show();
            cells_.emplace_back(key, cell);
            y += RuzMacSettingTableViewCell::kHeight;
        }
    }
}

void RuzMacSettingViewController::setUnread(bool unread)
{
    unread_ = unread;
    reloadData();
}

std::vector<RuzMacSettingTableViewCell*> RuzMacSettingViewController::cells() const
{
    std::vector<RuzMacSettingTableViewCell*> out;
    for (const auto& c : cells_)
        if (c.second) out.push_back(c.second);
    return out;
}

RuzMacSettingTableViewCell* RuzMacSettingViewController::cellFor(const std::string& key) const
{
    for (const auto& c : cells_)
        if (c.first == key) return c.second;
    return nullptr;
}

void RuzMacSettingViewController::setDelegate(RuzMacSettingViewControllerDelegate* delegate, QObject* owner)
{
    delegate_ = delegate;
    owner_ = owner;
    guarded_ = owner != nullptr;
}

RuzMacSettingViewControllerDelegate* RuzMacSettingViewController::liveDelegate() const
{
    return guarded_ && !owner_ ? nullptr : delegate_;
}

void RuzMacSettingViewController::close(std::function<void()> then)
{
    QPointer<RuzMacSettingViewController> self(this);
    dismissViewController(false, [self, then] {
        if (then) then();
        if (self) self->deleteLater();
    });
}

void RuzMacSettingViewController::didSelectKey(const std::string& key)
{
    Log('I', std::string(kTag) + " 点击设置项: " + key);
    const std::string element = analyticsElement(key);
    if (!element.empty()) RUZAnalyticsManager::shared()->sensorsClickScreen(kAnalyticsPage, element, "");
    RuzMacSettingViewControllerDelegate* d = liveDelegate();
    QPointer<QObject> guard = owner_;
    const bool guarded = guarded_;
    auto later = [d, guard, guarded](void (RuzMacSettingViewControllerDelegate::*m)()) {
        return [d, guard, guarded, m] {
            if (d && (!guarded || guard)) (d->*m)();
        };
    };
    using D = RuzMacSettingViewControllerDelegate;
    static const std::map<std::string, void (D::*)()> first = {
        {"RuzPadPersona_common", &D::commonSettingCellClick}, {"RuzPadPersona_mssage", &D::messageCellClick},
        {"RuzPadPersona_dump", &D::dumpCellClick},            {"RuzPadPersona_useHelp", &D::helpCellClick},
        {"RuzPadPersona_about", &D::aboutCellClick},          {"RuzPadPersona_UPDRAGE", &D::upgradeCellClick},
        {"RuzPadPersona_feedback", &D::feedCellClick},        {"RuzPadPersona_connectUs", &D::connectServerCellClick},
        {"RELOGIN", &D::reloginCellClick},                    {"RuzPadPersona_changeAccount", &D::changeAccountCellClick},
    };
    if (auto it = first.find(key); it != first.end()) {
        if (d) (d->*(it->second))();
        close();
    } else if (key == "RuzPadPersona_cancel") {
        if (d) d->logoutCellClick(false);
        close();
    } else if (key == "LOG") {
        close([] { RuzLogManager::openLogDirectory(); });
    } else if (key == "LOCK") {
        close(later(&D::lockCellClick));
    } else if (key == "RuzPadPersona_logout") {
        close(later(&D::exitCellClick));
    }
}

bool RuzMacSettingViewController::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == view()) {
        if (event->type() == QEvent::MouseButtonPress) {
            auto* me = static_cast<QMouseEvent*>(event);
            if (!tableBackground_ || !tableBackground_->geometry().contains(me->position().toPoint())) {
                close();
                return true;
            }
        } else if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Resize ||
                   event->type() == QEvent::Show) {
            // The menu always covers the main window.
            if (view()->size() != QSize(kWidth, kHeight)) view()->resize(kWidth, kHeight);
        }
    }
    return RuzBaseViewController::eventFilter(watched, event);
}
