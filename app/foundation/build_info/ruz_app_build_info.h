// Which build is running: the beta flag, the version texts and the user
// agent the application sends.
#pragma once

#include <string>

class RuzAppBuildInfo {
public:
    static bool isBeta();
    // The version as configured.
    static std::string configVersion();
    // The localized version label of the About window ("" without a version).
    static std::string displayVersion();
    // "ZudadizuDid/<version> (mac; x64; local)", "…local/develop)" for beta.
    static std::string userAgent();
    // The same as a C string that stays valid for the life of the process.
    static const char* userAgentCString();
};

// `format` with every "%@" (and "%1$@") replaced by `arg` and "%%" by "%".
std::string FormatWithText(const std::string& format, const std::string& arg);
