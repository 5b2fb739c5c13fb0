// The login history of one device: a modal panel over the window with the
// device's title, a close button and one row per login (address with its
// place, login time), or a line saying there are none.
#pragma once

#include <QPointer>
#include <QTableView>

#include <vector>

#include "app/security/ruz_entry_history.h"
#include "app/shell/base_view_controller.h"

class QStandardItemModel;
class UIButton;
class UILabel;
class UIView;

class RuzEntryListViewController : public RuzBaseViewController {
    Q_OBJECT
public:
    static constexpr int kRowHeight = 26;
    static constexpr int kPanelWidth = 480;
    static constexpr int kPanelHeight = 320;

    explicit RuzEntryListViewController(std::vector<RuzEntryHistory> dataSource, QObject* parent = nullptr);

    const std::vector<RuzEntryHistory>& dataSource() const { return dataSource_; }
    UILabel* titleLabel() const { return titleLabel_; }
    UIView* contentBackground() const { return contentBackground_; }
    QTableView* tableView() const { return tableView_; }
    UILabel* emptyLabel() const { return emptyLabel_; }
    UIButton* closeButton() const { return closeButton_; }

    // The two texts of a row: "<ip>（<location>）" and " <login time>".
    static QString addressText(const RuzEntryHistory& entry);
    static QString timeText(const RuzEntryHistory& entry);

    void loadView() override;
    void viewDidLoad() override;
    void closeButtonClick();

private:
    void setupSubviews();

    std::vector<RuzEntryHistory> dataSource_;
    QPointer<UILabel> titleLabel_;
    QPointer<UIView> contentBackground_;
    QPointer<QTableView> tableView_;
    QPointer<UILabel> emptyLabel_;
    QPointer<UIButton> closeButton_;
    QStandardItemModel* model_ = nullptr;
};
