/*
 * Shows one notice, its subject as the panel's title and its content as scrolling text, or the
 * empty state when there is none. setupContent builds the scroll area once, and setNotice then
 * switches between the two views and sizes the text. It runs first with the account's current
 * notice and again when post-login data arrives.
 */
#include "app/network/panels/ruz_notice_list_view_controller.h"

#include "app/api/ruz_acc_mgr.h"
#include "app/uikit/ns_localized.h"
#include "app/uikit/ui_font.h"

RuzNoticeListViewController::RuzNoticeListViewController(QObject* parent) : RuzNetworkSidePanel(parent) {}

// Gives nullopt both when there is no account data yet and when the data holds no notice.
std::optional<VnyUserNoticeModel> RuzNoticeListViewController::currentNotice()
{
    RuzAccApiDataPtr data = RuzAccMgr::shared()->apiData();
    return data ? data->noticeModel : std::nullopt;
}

void RuzNoticeListViewController::setupContent()
{
    titleLabel()->setNumberOfLines(2);
    const QRect area = contentView()->rect();
    contentScroll_ = new QScrollArea(contentView());
    contentScroll_->setObjectName("contentScroll");
    contentScroll_->setGeometry(area);
    contentScroll_->setFrameShape(QFrame::NoFrame);
    contentScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The holder isn't stretched to the viewport; setNotice gives it the text's height, which
    // decides how far it scrolls.
    contentScroll_->setWidgetResizable(false);
    contentScroll_->setStyleSheet("QScrollArea { background: transparent; border: none; }");
    contentScroll_->viewport()->setAutoFillBackground(false);
    auto* holder = new QWidget;
    holder->setObjectName("contentHolder");
    contenTextView_ = new UILabel(holder);
    contenTextView_->setObjectName("contenTextView");
    contenTextView_->setNumberOfLines(0);
    contenTextView_->setTextAlignment(Qt::AlignLeft | Qt::AlignTop);
    contenTextView_->setBackgroundColor(Qt::transparent);
    contenTextView_->setTextColor(QColor(255, 255, 255, 102));
    contenTextView_->setFont(UIFont::systemFontOfSize(13));
    contentScroll_->setWidget(holder);
    // setWidget turns the filled background on; the panel's grey shows through.
    holder->setAutoFillBackground(false);
    // Has to follow the building of the scroll area and label, since setNotice uses both.
    setNotice(currentNotice());
    QPointer<RuzNoticeListViewController> self(this);
    observePostLoginData([self] {
        // A login without a notice leaves the one shown.
        if (auto notice = currentNotice(); self && notice) self->setNotice(notice);
    });
}

void RuzNoticeListViewController::setNotice(const std::optional<VnyUserNoticeModel>& notice)
{
    if (!contentView()) return;  // its window went without its dismissal
    notice_ = notice;
    if (notice) {
        hideEmptyState();
        contentScroll_->show();
        titleLabel()->setText(QString::fromStdString(notice->subject));
        contenTextView_->setText(QString::fromStdString(notice->content));
        // A scroll area 300 wide leaves 300 - 72 = 228 for the text. A measured height of 100.6
        // becomes 100 + 8 = 108, so the fraction cut off costs no part of the last line.
        const int w = contentScroll_->width() - 2 * RuzPanelCell::kMargin;
        const qreal h = contenTextView_->sizeThatFits({qreal(w), 0}).height();
        contenTextView_->setGeometry(RuzPanelCell::kMargin, 0, w, int(h) + 8);
        contentScroll_->widget()->resize(contentScroll_->width(), int(h) + 8);
    } else {
        contentScroll_->hide();
        titleLabel()->setText(NSLocalizedString("NETWORK_SOURCE_WORLD_NOTICE"));
        contenTextView_->setText({});
        showEmptyState(kEmpty);
    }
}
