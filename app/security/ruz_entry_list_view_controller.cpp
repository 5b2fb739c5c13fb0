/*
 * Builds a dimmed overlay with a centred panel that lists login entries. loadView makes the
 * translucent backdrop, and viewDidLoad then fills it through setupSubviews, which needs that view
 * as the panel's parent. The entries are taken at construction and the rows are built from them
 * once, so they do not follow later changes. Either the table or the line for an empty list is
 * visible, not both.
 */
#include "app/security/ruz_entry_list_view_controller.h"

#include <QStandardItemModel>
#include <QTableView>

#include "app/security/security_ui.h"
#include "app/uikit/ns_localized.h"
#include "app/uikit/ui_button.h"
#include "app/uikit/ui_font.h"
#include "app/uikit/ui_label.h"
#include "app/uikit/ui_view.h"
#include "app/widgets/ruz_account_choose_alert.h"
#include "app/widgets/theme/ui_image.h"

using namespace securityui;

RuzEntryListViewController::RuzEntryListViewController(std::vector<RuzEntryHistory> dataSource, QObject* parent)
    : RuzBaseViewController(parent), dataSource_(std::move(dataSource))
{
    modalPresentationStyle = kPresentationOverFullScreen;
}

QString RuzEntryListViewController::addressText(const RuzEntryHistory& entry)
{
    return NSStringWithTexts(QString::fromUtf8("%@（%@）"), {Q(entry.clientip), Q(entry.location)});
}

QString RuzEntryListViewController::timeText(const RuzEntryHistory& entry) { return " " + Q(entry.logintime); }

void RuzEntryListViewController::loadView()
{
    auto* v = new UIView;
    v->setObjectName("RuzEntryListViewController");
    v->setBackgroundColor(QColor::fromRgbF(0, 0, 0, 0.6f));
    setView(v);
}

void RuzEntryListViewController::viewDidLoad()
{
    RuzBaseViewController::viewDidLoad();
    setupSubviews();
}

void RuzEntryListViewController::setupSubviews()
{
    contentBackground_ = new UIView(view());
    contentBackground_->setObjectName("contentBackground");
    contentBackground_->setBackgroundColor(QColor(41, 41, 41));
    contentBackground_->layer()->setCornerRadius(4);
    // Centred in an area of 800 by 548: the left edge is (800 - 480) / 2 = 160 and the top is (548
    // - 320) / 2 = 114.
    contentBackground_->setGeometry((800 - kPanelWidth) / 2, (548 - kPanelHeight) / 2, kPanelWidth, kPanelHeight);

    // No text is set here, and titleLabel() is null until the view has loaded.
    titleLabel_ = new UILabel(QRectF(20, 18, kPanelWidth - 72, 22), contentBackground_);
    titleLabel_->setObjectName("entryListTitleLabel");
    titleLabel_->setFont(UIFont::boldSystemFontOfSize(14));
    titleLabel_->setTextColor(White(0.8));

    closeButton_ = new UIButton(QRectF(kPanelWidth - 40, 16, 24, 24), contentBackground_);
    closeButton_->setObjectName("entryListCloseButton");
    closeButton_->setImage(UIImage::imageNamed("close_gray", QSizeF(16, 16), 2));
    QPointer<RuzEntryListViewController> self(this);
    closeButton_->addTarget([self](UIButton*) {
        if (self) self->closeButtonClick();
    });

    emptyLabel_ = new UILabel(QRectF(20, 56, kPanelWidth - 40, kPanelHeight - 112), contentBackground_);
    emptyLabel_->setObjectName("emptyLabel");
    emptyLabel_->setFont(UIFont::systemFontOfSize(13));
    emptyLabel_->setTextColor(White(0.4));
    emptyLabel_->setTextAlignment(Qt::AlignCenter);
    emptyLabel_->setText(L("VYNSAFETY_HISTORY_EMPTY"));

    tableView_ = MakeRowTable(contentBackground_, "tableView", kRowHeight, &model_);
    tableView_->setGeometry(0, 52, kPanelWidth, kPanelHeight - 68);
    model_->setColumnCount(1);
    model_->setRowCount(int(dataSource_.size()));
    for (int row = 0; row < int(dataSource_.size()); ++row) {
        auto* cell = new RuzEntryTableViewCell;
        cell->setObjectName(QString("RuzEntryTableViewCell_%1").arg(row));
        // Margins of 0 at top and bottom, 20 at left and right.
        cell->label0()->setGeometry(20, 0, kPanelWidth - 40 - 170, kRowHeight);
        // The columns meet without overlap: the address takes 20 to 290 (480 - 40 - 170 = 270
        // wide), the time 290 to 460.
        cell->label1()->setGeometry(kPanelWidth - 20 - 170, 0, 170, kRowHeight);
        for (UILabel* l : {cell->label0(), cell->label1()}) {
            l->setFont(UIFont::systemFontOfSize(13));
            l->setTextColor(White(0.6));
        }
        cell->label0()->setText(addressText(dataSource_[size_t(row)]));
        cell->label1()->setText(timeText(dataSource_[size_t(row)]));
        // The table takes ownership of the cell. The index must already exist, so the row and
        // column counts are set before the loop.
        tableView_->setIndexWidget(model_->index(row, 0), cell);
    }
    emptyLabel_->setHidden(!dataSource_.empty());
    tableView_->setHidden(dataSource_.empty());
}

void RuzEntryListViewController::closeButtonClick()
{
    SendClick("安全中心_历史登录设备_查看_关闭");
    DismissAndRelease(this, true);
}
