// The upgrade prompt: the card the main window's upgrade flow shows through
// the alert host, either the offer of a newer version with its release
// notes as a small script-off page, or the note that the running version is
// the latest. 400 points wide; 340 high with notes, 192 without.
#pragma once

#include <QColor>
#include <QPointer>

#include <string>

#include "app/uikit/ui_button.h"
#include "app/uikit/ui_image_view.h"
#include "app/uikit/ui_label.h"
#include "app/widgets/ruz_alert_content_view.h"

class RuzHtmlTextView;

class RuzMacUpgradeAlertView : public RuzAlert_baseContent {
    Q_OBJECT
public:
    static constexpr qreal kWidth = 400;
    static constexpr qreal kHeightWithNotes = 340;
    static constexpr qreal kHeight = 192;

    explicit RuzMacUpgradeAlertView(QWidget* parent = nullptr);

    // A null cancel title hides the cancel button; a null confirm title on
    // the latest-version note shows SURE.
    static RuzMacUpgradeAlertView* alertWithCurrentVersion(const QString& currentVersion, const QString& newVersion,
                                                           const QString& updateLogs, const QString& cancelButtonTitle,
                                                           const QString& confirmButtonTitle,
                                                           std::function<void()> confirmBlock,
                                                           std::function<void()> cancelBlock);

    // The notes page around `logs` (empty: the page is hidden).
    void setUpdateLogs(const QString& logs);
    void setupSubviews();
    // "rgba(r, g, b, a.aa)" with each colour part times 255, truncated.
    static QString hexStringFromColor(const QColor& color);
    // The complete page `setUpdateLogs` loads.
    static std::string notesPage(const QString& logs);
    void confirmButtonClick();
    void cancelButtonClick();

    QPointer<UILabel> alertTitle, messageLabel, versionLabel;
    QPointer<UIImageView> iconImageView;
    QPointer<RuzHtmlTextView> updateLogsWebView;
    QPointer<UIButton> cancelButton, confirmButton;
    bool hasUpdateLogs = false;
    bool isLatestVersion = false;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void layoutSubviews();
};
