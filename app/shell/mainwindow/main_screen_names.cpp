/*
 * Holds the fixed table of screen requests and the text names of their kinds. The table is built
 * on the first call and handed out by reference, so callers share one copy.
 */
#include "app/shell/mainwindow/main_screen_names.h"

const std::vector<MainScreenRequest>& MainScreenRequests()
{
    using namespace MainScreens;
    using R = MainScreenRequest;
    // A kCall row names its target class first and then the call; the other kinds leave the third
    // field null.
    static const std::vector<MainScreenRequest> requests = {
        {R::kController, kOption},
        {R::kController, kLogon},
        {R::kCall, kLogon, kRefreshLogonUI},
        {R::kView, kAutoLoginCover},
        {R::kCall, kAutoLoginCover, kSetStatus},
        {R::kView, kMobileVerify},
        {R::kCall, kMobileVerify, kSetType},
        {R::kController, kOtpVerify},
        {R::kPresented, kBindOtpAlert},
        {R::kPresented, kLogonConflict},
        {R::kPresented, kResetPassword},
        {R::kController, kConsole},
        {R::kCall, kConsole, kTurnWifiView},
        {R::kController, kMember},
        {R::kController, kDevop},
        {R::kController, kSafety},
        {R::kCall, kSafety, kBindWechat},
        {R::kController, kWeb},
        {R::kCall, kWeb, kReloadWeb},
        {R::kView, kWebHandler},
        {R::kController, kSettingMenu},
        {R::kCall, kOption, kChooseIndex},
        {R::kController, kMessages},
        {R::kController, kChangeAccount},
    };
    return requests;
}

const char* MainScreenRequestKindName(MainScreenRequest::Kind kind)
{
    // No default case, so compilers that check enum switches can warn about a new kind; a value
    // outside the enum gives "?".
    switch (kind) {
    case MainScreenRequest::kController: return "controller";
    case MainScreenRequest::kView: return "view";
    case MainScreenRequest::kPresented: return "presented";
    case MainScreenRequest::kCall: return "call";
    }
    return "?";
}
