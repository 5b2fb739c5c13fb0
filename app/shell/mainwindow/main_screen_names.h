// The screens the shell and the main window ask MainScreenRegistry for, by
// class name, with the calls they send them: the one list the callers take
// their names from and the program's check of its registrations walks.
#pragma once

#include <vector>

namespace MainScreens {

// Controllers.
inline constexpr const char* kLogon = "RuzLogonController";
inline constexpr const char* kOption = "RuzMacOptionViewController";
inline constexpr const char* kSettingMenu = "RuzMacSettingViewController";
inline constexpr const char* kConsole = "RuzVpnRemoteViewController";
inline constexpr const char* kMember = "RuzMemberViewController";
inline constexpr const char* kDevop = "RuzDevopViewController";
inline constexpr const char* kSafety = "RuzAccountSafetyViewController";
inline constexpr const char* kWeb = "SimpleWebviewController";
inline constexpr const char* kOtpVerify = "RuzOtpVerifyViewController";
inline constexpr const char* kChangeAccount = "RuzChangeAccountViewController";
inline constexpr const char* kMessages = "RuzMessageViewController";
// Views.
inline constexpr const char* kAutoLoginCover = "RuzAutoLoginView";
inline constexpr const char* kMobileVerify = "RuzMobileVerifyLoginView";
inline constexpr const char* kWebHandler = "SimpleWebHandler";
// Presented by their own presenter (or as a controller).
inline constexpr const char* kResetPassword = "RuzResetPasswordViewController";
inline constexpr const char* kLogonConflict = "RuzLogonConflictViewController";
inline constexpr const char* kBindOtpAlert = "RuzBindOtpAlertViewController";

// Calls.
inline constexpr const char* kSetStatus = "setStatus";
inline constexpr const char* kRefreshLogonUI = "refreshLogonUIForCurrentRegion";
inline constexpr const char* kSetType = "setType";
inline constexpr const char* kChooseIndex = "chooseIndex";
inline constexpr const char* kReloadWeb = "reloadWebWith";
inline constexpr const char* kBindWechat = "bindWechatRequest:force:";
inline constexpr const char* kTurnWifiView = "turnWifiView";

}  // namespace MainScreens

// One request: a controller, a view, a screen to present, or a call on a
// screen of that class.
struct MainScreenRequest {
    enum Kind { kController, kView, kPresented, kCall };
    Kind kind;
    const char* className;
    const char* call = nullptr;
};

// Every request of the shell and the main window, in the order a session meets them.
const std::vector<MainScreenRequest>& MainScreenRequests();
const char* MainScreenRequestKindName(MainScreenRequest::Kind kind);
