// The message centre's list in the settings window's option pane: the
// current network's messages newest first, a red dot on the unread ones, the
// detail panel on a click (which marks the message read) and a button that
// clears them all after a confirmation. It follows the list notification.
#pragma once

#include <QPointer>
#include <QScrollArea>

#include <vector>

#include "app/foundation/runtime/notification_center.h"
#include "app/messaging/messages/ruz_message_model.h"
#include "app/shell/base_view_controller.h"

#include "app/widgets/custom_confirm_button.h"

class RuzMessageViewController : public RuzBaseViewController {
    Q_OBJECT
public:
    static constexpr int kRowHeight = 48;
    static constexpr int kClearWidth = 100;
    static constexpr int kClearHeight = 32;
    static constexpr int kClearLeft = 20;
    static constexpr int kClearBottom = 28;
    static constexpr int kRowInset = 24;
    // Rows are made as they come near the view (or are asked for by
    // rowView); rows 0 to kNamedRows - 1 are named "messageRow<r>" (the
    // inspector finds them by it), the rows below carry no name, so a push
    // renames a bounded number of rows however long the list.
    static constexpr int kNamedRows = 256;
    // The table's height taken as at least this many rows when choosing the
    // rows to make.
    static constexpr int kMinRowsMade = 12;

    explicit RuzMessageViewController(QObject* parent = nullptr);
    ~RuzMessageViewController() override;

    void viewDidLoad() override;
    void viewDidLayoutSubviews() override;
    void setupSubviews();
    void reloadSubviews();
    void clearButtonClick();
    void _onMessageListDidChange(const Notification& notification);

    // The table: one section, newest first.
    int numberOfRows() const { return static_cast<int>(dataArray_.size()); }
    const RuzMessageModel& recordAtRow(int row) const;
    void didSelectRow(int row);

    void setDataArray(std::vector<RuzMessageModel> records);
    const std::vector<RuzMessageModel>& dataArray() const { return dataArray_; }
    QScrollArea* tableview() const { return tableview_; }
    CustomConfirmButton* clearButton() const { return clearButton_; }
    // The row widget of row r (object name "messageRow<r>" in the top rows), or null.
    QWidget* rowView(int row) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void reloadData();
    // One row more at the top for the record just appended to the data.
    void insertNewestRow();
    // Row `row` made again from its record.
    void reloadRow(int row);
    // The rows first to last made where not made yet; the rows near the view.
    void ensureRows(int first, int last);
    void ensureVisibleRows();
    QWidget* makeCell(int row);

    std::vector<RuzMessageModel> dataArray_;
    QPointer<QScrollArea> tableview_;
    const QObject* tableObject_ = nullptr;  // the same, for the event filter
    // The scroll area's content (one row per record) holds the stack, whose
    // slots hold the rows bottom up: record i (oldest first) in slot
    // capacity_ - 1 - i; the stack is placed so the newest is at the top.
    QPointer<QWidget> rows_;
    QPointer<QWidget> stack_;
    int capacity_ = 0;
    std::vector<QPointer<QWidget>> cells_;  // by record; null until the row is first near the view
    QPointer<CustomConfirmButton> clearButton_;
    NotificationToken listToken_;
};
