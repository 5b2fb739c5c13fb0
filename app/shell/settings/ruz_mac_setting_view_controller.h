// The settings menu that drops down from the main window's settings button:
// up to three groups of rows, chosen by the logon state, the private-server
// mode and the region. A row records an analytics click, hands the choice to
// the delegate (the main window) and closes the menu; a touch outside the
// list closes it too.
#pragma once

#include <QPointer>
#include <QLabel>
#include <QWidget>

#include <string>
#include <vector>

#include "app/foundation/runtime/notification_center.h"
#include "app/shell/base_view_controller.h"
#include "app/uikit/ui_image_view.h"
#include "app/uikit/ui_view.h"
#include "app/shell/ruz_mac_status_menu.h"


// One row: an optional icon (or the warning dot) and the title.
class RuzMacSettingTableViewCell : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 32;
    explicit RuzMacSettingTableViewCell(QWidget* parent = nullptr);

    void setTitle(const QString& title);
    QString title() const;
    void setIcon(const QString& imageName);
    QString iconName() const { return icon_; }
    void setIs_warnning(bool on);
    bool is_warnning() const { return warning_; }
    bool hovered() const { return hovered_; }
    // The title's x: 30 with the warning dot, 38 with an image, else 16.
    double textLabel_leftPadding() const;
    QLabel* textLabel() const { return title_; }
    UIImageView* imageView() const { return image_; }

protected:
    void enterEvent(QEnterEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

signals:
    void clicked();

private:
    void layoutSubviews();
    QLabel* title_;
    UIImageView* image_;
    QString icon_;
    bool warning_ = false;
    bool hovered_ = false;
};

class RuzMacSettingViewController : public RuzBaseViewController {
    Q_OBJECT
public:
    using Groups = std::vector<std::vector<std::string>>;
    static constexpr const char* kAnalyticsPage = "导航栏";
    static constexpr int kWidth = 800, kHeight = 548, kListWidth = 200;

    explicit RuzMacSettingViewController(QObject* parent = nullptr);
    ~RuzMacSettingViewController() override;

    // `owner`, when given, is the object whose life the delegate shares
    // (the main window): once it is gone nothing is called.
    void setDelegate(RuzMacSettingViewControllerDelegate* delegate, QObject* owner = nullptr);
    RuzMacSettingViewControllerDelegate* delegate() const { return liveDelegate(); }

    // The groups for the three facts (empty groups dropped).
    static Groups groupsFor(bool logon, bool privateServer, bool overseas);
    static std::vector<std::string> _filterOverseasHiddenItems(const std::vector<std::string>& group, bool isOverseas);
    // The analytics element of a key ("" for none).
    static std::string analyticsElement(const std::string& key);

    const Groups& dataSource() const { return dataSource_; }
    bool unread() const { return unread_; }
    void setUnread(bool unread);
    int tableviewHeigh() const;
    UIView* tableBackground() const { return tableBackground_; }
    // The rows in display order.
    std::vector<RuzMacSettingTableViewCell*> cells() const;
    RuzMacSettingTableViewCell* cellFor(const std::string& key) const;
    // A row chosen by its key (as a click on it).
    void didSelectKey(const std::string& key);

    void viewDidLoad() override;

private:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void reloadData();
    void close(std::function<void()> then = {});
    RuzMacSettingViewControllerDelegate* liveDelegate() const;

    RuzMacSettingViewControllerDelegate* delegate_ = nullptr;
    QPointer<QObject> owner_;
    bool guarded_ = false;
    Groups dataSource_;
    bool unread_ = false;
    QPointer<UIView> tableBackground_;
    QPointer<QWidget> tableview_;
    std::vector<std::pair<std::string, QPointer<RuzMacSettingTableViewCell>>> cells_;
    NotificationToken messages_;
};
