// The download window (400 x 192): it downloads the package through the
// upgrade manager as soon as it loads, shows the progress, asks for the
// checked install, and on failure offers a retry or the product's download
// page. It does not wait for the install's outcome: the main window reports
// a failed install.
#pragma once

#include <QPointer>

#include <functional>
#include <string>

#include "app/shell/ruz_new_scene_base_view_controller.h"
#include "app/shell/upgrade/ruz_upgrade_manager.h"
#include "app/uikit/ui_button.h"
#include "app/uikit/ui_label.h"

class RuzMacatalystUpdrageController : public RuzNewSceneBaseViewController {
    Q_OBJECT
public:
    static constexpr qreal kWidth = 400;
    static constexpr qreal kHeight = 192;
    static constexpr qreal kTrackWidth = 288;
    static constexpr const char* kIdentifier = "RuzMacatalystUpdrageController";

    enum Status : unsigned { kDownloading = 0, kDownloaded = 1, kFailed = 3 };

    // The user information (download address, MD5) is not used: the
    // download and its check use the manager's upgrade information.
    explicit RuzMacatalystUpdrageController(const Json::Value& userInfo = Json::Value(Json::objectValue));

    void viewDidLoad() override;
    void catchNSWindowSuccess() override;
    void configSubviews();
    void setStatus(unsigned status);
    unsigned status() const { return status_; }
    void startDownload();
    void updateProgress(double fraction);
    void confirmButtonClick();
    void cancelClick();
    void _stop();
    void _openOfficialWebsite();
    // "https://<website host>/download/".
    static std::string officialWebsite();

    // Opens an address in the system browser; true when it was opened.
    std::function<bool(const std::string& url)> openURL;
    // The manager the window drives (the shared one unless a test sets its own).
    std::shared_ptr<RuzUpgradeManager> manager;

    QPointer<UILabel> destrLabel, scheduleLabel;
    QPointer<UIButton> confirmButton, cancelButton;
    QPointer<UIView> loadingLineBackground, loadingLine;
    qreal loadingLine_width = 0;

private:
    void layoutFill();
    void click(const char* element);

    unsigned status_ = kDownloading;
};

// Puts the download window into the window manager's list of root controllers.
void RegisterUpgradeWindow();
