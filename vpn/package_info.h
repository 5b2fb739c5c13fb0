// The application-package record that a customised front end sets over the
// RPC and that the login and other requests read. The RPC thread replaces it
// while request builders on other threads read it, so every access goes
// through the record's lock and readers get copies.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

class PackageInfo {
public:
    struct Record {
        std::string package;     // the front end's package name ("appkey")
        std::string account;     // account of the custom login; never set by the RPC
        std::string api_server;  // custom web-API server without its scheme
        bool https = true;       // the custom server is reached over HTTPS
        bool auto_login = true;
        int16_t app_type = 0;    // 0 for the standard application
    };

    Record Get() const;
    void Set(const Record& record);
    void Reset();

    // The package text when the application type is not 0, else empty.
    std::string GetPackage() const;
    int16_t GetAppType() const;

private:
    mutable std::mutex m_mutex;
    Record m_record;
};

extern PackageInfo g_AppInfo;
