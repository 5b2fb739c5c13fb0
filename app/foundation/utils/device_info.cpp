/*
 * Answers questions about the machine, its screen and its languages by asking the platform
 * services anew on each call. The model tests start from platform(), the uname machine name: some
 * compare that name with short lists, while isIphoneX() first turns it into a model text through
 * kModels. The language tests compare the first preferred language with fixed tags. When a service
 * has nothing to give, the methods fall back to an empty text, false or a zero size.
 */
#include "app/foundation/utils/device_info.h"

#include <sys/utsname.h>

#include <algorithm>
#include <array>
#include <utility>

#include "app/foundation/platform/bundle.h"
#include "app/foundation/platform/screen_info.h"
#include "app/foundation/platform/system_log.h"
#include "app/foundation/utils/ruz_verify.h"

namespace {

// Searched from the top for an exact name. Several names may share one model text, as "iPhone10,3"
// and "iPhone10,6" do, and isIphoneX() compares with that text, so rewording it there changes that
// test.
constexpr std::pair<const char*, const char*> kModels[] = {
    {"iPhone1,1", "iPhone 2G (A1203)"},
    {"iPhone1,2", "iPhone 3G (A1241/A1324)"},
    {"iPhone2,1", "iPhone 3GS (A1303/A1325)"},
    {"iPhone3,1", "iPhone 4 (A1332)"},
    {"iPhone3,2", "iPhone 4 (A1332)"},
    {"iPhone3,3", "iPhone 4 (A1349)"},
    {"iPhone4,1", "iPhone 4S (A1387/A1431)"},
    {"iPhone5,1", "iPhone 5 (A1428)"},
    {"iPhone5,2", "iPhone 5 (A1429/A1442)"},
    {"iPhone5,3", "iPhone 5c (A1456/A1532)"},
    {"iPhone5,4", "iPhone 5c (A1507/A1516/A1526/A1529)"},
    {"iPhone6,1", "iPhone 5s (A1453/A1533)"},
    {"iPhone6,2", "iPhone 5s (A1457/A1518/A1528/A1530)"},
    {"iPhone7,1", "iPhone 6 Plus (A1522/A1524)"},
    {"iPhone7,2", "iPhone 6 (A1549/A1586)"},
    {"iPhone10,3", "iPhone X"},
    {"iPhone10,6", "iPhone X"},
    {"iPod1,1", "iPod Touch 1G (A1213)"},
    {"iPod2,1", "iPod Touch 2G (A1288)"},
    {"iPod3,1", "iPod Touch 3G (A1318)"},
    {"iPod4,1", "iPod Touch 4G (A1367)"},
    {"iPod5,1", "iPod Touch 5G (A1421/A1509)"},
    {"iPad1,1", "iPad 1G (A1219/A1337)"},
    {"iPad2,1", "iPad 2 (A1395)"},
    {"iPad2,2", "iPad 2 (A1396)"},
    {"iPad2,3", "iPad 2 (A1397)"},
    {"iPad2,4", "iPad 2 (A1395+New Chip)"},
    {"iPad2,5", "iPad Mini 1G (A1432)"},
    {"iPad2,6", "iPad Mini 1G (A1454)"},
    {"iPad2,7", "iPad Mini 1G (A1455)"},
    {"iPad3,1", "iPad 3 (A1416)"},
    {"iPad3,2", "iPad 3 (A1403)"},
    {"iPad3,3", "iPad 3 (A1430)"},
    {"iPad3,4", "iPad 4 (A1458)"},
    {"iPad3,5", "iPad 4 (A1459)"},
    {"iPad3,6", "iPad 4 (A1460)"},
    {"iPad4,1", "iPad Air (A1474)"},
    {"iPad4,2", "iPad Air (A1475)"},
    {"iPad4,3", "iPad Air (A1476)"},
    {"iPad4,4", "iPad Mini 2G (A1489)"},
    {"iPad4,5", "iPad Mini 2G (A1490)"},
    {"iPad4,6", "iPad Mini 2G (A1491)"},
    {"i386", "iPhone Simulator"},
    {"x86_64", "iPhone Simulator"},
};

bool one_of(const std::string& v, std::initializer_list<const char*> names)
{
    // v is a std::string, so == compares characters, not pointers, and the whole name must match:
    // "iPhone3,1" does not match "iPhone3,10".
    return std::any_of(names.begin(), names.end(), [&](const char* n) { return v == n; });
}

}  // namespace

std::string DeviceInfo::getMacAddress()
{
    auto mac = RuzVerify::primaryMacAddress();
    // Without an address the result is empty and no "Mac Address" line is written here.
    if (!mac) return {};
    WriteSystemLog("Mac Address: " + *mac);
    return *mac;
}

// The model text of a desktop is never an iPad's.
bool DeviceInfo::isIphoneModel() { return true; }

bool DeviceInfo::isLandscape()
{
    IScreenInfo* s = ScreenInfo();
    // Without a screen service the answer is false, which callers cannot tell from portrait.
    return s && s->MainScreen().landscape;
}

DeviceInfo::Size DeviceInfo::screenSize()
{
    IScreenInfo* s = ScreenInfo();
    // The braces give a Size with its default members, 0 by 0, so a caller that divides by a side
    // must check it first.
    if (!s) return {};
    ScreenFacts f = s->MainScreen();
    return {f.width, f.height};
}

bool DeviceInfo::isHairModel() { return false; }
// As isHairModel() is constantly false, this gives 64.
double DeviceInfo::getNavHeight() { return isHairModel() ? 88.0 : 64.0; }
// For the same reason nothing is added here: 49 + 0 = 49.
double DeviceInfo::getTabHeight() { return 49.0 + (isHairModel() ? 34.0 : 0.0); }

std::string DeviceInfo::platform()
{
    utsname u{};
    // On failure the empty name matches no table row and no list, so platformString() is empty too
    // and the model tests built on it are false.
    if (::uname(&u) != 0) return {};
    return u.machine;
}

std::string DeviceInfo::platformString() { return platformString(platform()); }

std::string DeviceInfo::platformString(const std::string& machine)
{
    for (const auto& [name, model] : kModels)
        if (machine == name) return model;
    // "x86_64" is in the table and gives "iPhone Simulator"; "aarch64" is not and comes back
    // unchanged.
    return machine;
}

// Comparing the model text rather than the machine name covers both table rows with one test.
bool DeviceInfo::isIphoneX() { return platformString() == "iPhone X"; }

bool DeviceInfo::isA5cpu()
{
    return one_of(platform(), {"iPhone1,1", "iPhone1,2", "iPhone2,1", "iPhone3,1", "iPhone3,2", "iPhone3,3",
                               "iPhone4,1", "iPad1,1", "iPad2,1", "iPad2,2", "iPad2,3", "iPad2,4", "iPad2,5",
                               "iPod1,1", "iPod2,1", "iPod3,1", "iPod4,1", "iPod5,1"});
}

bool DeviceInfo::isIphone5() { return one_of(platform(), {"iPhone5,1", "iPhone4,2", "iPod5,1"}); }
bool DeviceInfo::isNewIpad() { return one_of(platform(), {"iPad3,1", "iPad3,2", "iPad3,3", "iPad3,4"}); }

std::string DeviceInfo::preferredLanguage()
{
    auto langs = Bundle::Current()->PreferredLanguages();
    // front() on an empty list would be undefined behaviour. The empty text given instead equals
    // no tag, so each language test then answers false.
    return langs.empty() ? std::string() : langs.front();
}

bool DeviceInfo::isPreferredChinese()
{
    // Read once and compared twice, so both comparisons see the same language even if the
    // preference changes meanwhile.
    auto l = preferredLanguage();
    return l == "zh-Hans" || l == "zh-Hant";
}

bool DeviceInfo::isPreferredChinese_Hans() { return preferredLanguage() == "zh-Hans"; }
bool DeviceInfo::isPreferredChinese_Hant() { return preferredLanguage() == "zh-Hant"; }
bool DeviceInfo::isPreferredEnglish() { return preferredLanguage() == "en"; }
bool DeviceInfo::isPreferredKorean() { return preferredLanguage() == "ko"; }

void DeviceInfo::setCustomOrientation(bool, bool) {}
