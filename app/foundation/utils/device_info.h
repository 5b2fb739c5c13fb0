// Facts about the device that the login requests and a few views ask for:
// the primary hardware address, the machine name, the preferred language and
// the screen. Class methods only; nothing is kept.
#pragma once

#include <string>
#include <vector>

class DeviceInfo {
public:
    // The primary interface's hardware address, "%02x:" form; "" when there
    // is none (with an "Error: ..." system-log line).
    static std::string getMacAddress();

    static bool isIphoneModel();
    static bool isLandscape();
    struct Size {
        double width = 0;
        double height = 0;
    };
    static Size screenSize();
    // A desktop window has no safe-area inset.
    static bool isHairModel();
    static double getNavHeight();
    static double getTabHeight();

    // The kernel's machine name (uname), e.g. "x86_64".
    static std::string platform();
    static std::string platformString();
    // The model name of a machine name; the name itself when unknown.
    static std::string platformString(const std::string& machine);
    static bool isIphoneX();
    static bool isA5cpu();
    static bool isIphone5();
    static bool isNewIpad();

    // The first of the bundle's preferred languages ("zh-Hans", "en-US").
    static std::string preferredLanguage();
    static bool isPreferredChinese();
    static bool isPreferredChinese_Hans();
    static bool isPreferredChinese_Hant();
    static bool isPreferredEnglish();
    static bool isPreferredKorean();

    static void setCustomOrientation(bool landscape, bool hideStatusBar);
};
