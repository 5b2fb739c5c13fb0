// The threat alert (a 400 x 220 window of its own): the malware type and the
// file the endpoint-security agent reported, why the VPN stays off, a button
// that shows the file's folder and one that acknowledges. The agent client
// opens and closes it through the window manager.
#pragma once

#include <QLabel>
#include <QPointer>
#include <QWidget>

#include <string>

#include "app/shell/ruz_new_scene_base_view_controller.h"

class UIButton;

class RuzZovoSafeAlertViewController : public RuzNewSceneBaseViewController {
    Q_OBJECT
public:
    static constexpr const char* kIdentifier = "RuzZovoSafeAlertViewController";

    explicit RuzZovoSafeAlertViewController(const Json::Value& userInfo = Json::Value(Json::objectValue),
                                            QObject* parent = nullptr);

    void viewDidLoad() override;
    void catchNSWindowSuccess() override;

    void setStrThreatType(const std::string& type);
    void setStrThreatPath(const std::string& path);
    const std::string& strThreatType() const { return strThreatType_; }
    const std::string& strThreatPath() const { return strThreatPath_; }
    void resetThreatType();
    void resetThreatPath();

    void kownBtnClick();
    void threadOpenBtn();
    // The folder the open button shows: the path up to its last "/" (the
    // whole path without one, "/" for a file at the root).
    static std::string FolderOfPath(const std::string& path);

    QPointer<QWidget> tesksafeAlertView, tesksafeStaticView;
    QPointer<QLabel> tesksafeStatic1, tesksafeStatic2, tesksafeStatic3;
    QPointer<UIButton> tesksafeKownBtn, tesksafeOpenFileBtn;

private:
    void layoutButtons();

    std::string strThreatType_;
    std::string strThreatPath_;
};

// Puts the alert into the window list in place of its placeholder.
void RegisterTesksafeAlertWindow();
