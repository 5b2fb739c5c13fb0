// The older upgrade prompt: a light card (310 x 403) with a scrolling plain
// list of changes, a download button and, unless the upgrade is forced, a
// close button. The alert host wraps it in alertWithUpgradeStrings.
#pragma once

#include <QPointer>
#include <QStringList>

#include "app/uikit/ui_button.h"
#include "app/uikit/ui_image_view.h"
#include "app/uikit/ui_label.h"
#include "app/widgets/ruz_alert_content_view.h"

class QTextEdit;
class RuzAlertConfirmButton;

class RuzAlert_Upgrade : public RuzAlert_baseContent {
    Q_OBJECT
public:
    static constexpr qreal kWidth = 310;
    static constexpr qreal kHeightRatio = 1.3;

    explicit RuzAlert_Upgrade(QWidget* parent = nullptr);

    static RuzAlert_Upgrade* alertWithUpgradeStrings(const QString& text, bool isforce,
                                                     std::function<void()> confirmBlock,
                                                     std::function<void()> cancelBlock);
    // One line per element: "1、first\n2、second\n".
    void setDataSource(const QStringList& lines);
    void setDataSourceString(const QString& text);
    void confirmClick();
    void closeButtonClick(UIButton* sender);
    // The plain text of an HTML text (nothing is fetched while parsing).
    static QString filterHTML(const QString& html);

    QPointer<UILabel> titleLbl;
    QPointer<RuzAlertConfirmButton> confirmBtn;
    QPointer<UIImageView> imgView;
    QPointer<QTextEdit> textView;
    QPointer<UIView> alphaView;
    QPointer<UIButton> cancelButton;
    QStringList dataSource;
    QString dataSourceString;
    bool isforce = false;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void layoutSubviews();
};
