// Folders for the application's local files (property lists, per-account
// folders, web packages, file transfers), made on demand with mode 0700.
// Most are worked out once and remembered for the process; a folder that
// cannot be made gives none and is tried again on the next call. Account and
// category names are single path components: a name with "/", "\" or NUL,
// or "." or "..", gives none.
#pragma once

#include <optional>
#include <string>

class DataLocalPath {
public:
    static std::optional<std::string> plistDirectory();
    static std::optional<std::string> adInfoPlistDirectory();
    static std::optional<std::string> customMenusDirectory();
    static std::optional<std::string> remoteFileDownloadDirectory();
    static std::optional<std::string> webLocalPackageZipDirectory();
    static std::optional<std::string> remoteFileUploadTempDirectory();
    // Made on each call, never remembered.
    static std::optional<std::string> webLocalPackageSaveDirectory();

    // Documents/AccountInfo/<account>/<category>, made on each call.
    static std::optional<std::string> dirWithAccount(const std::string& account, const std::string& category);
    static std::optional<std::string> hostPluginPlistDirectoryWithAccount(const std::string& account);
    static std::optional<std::string> customKeyboardCommandsDirectoryWithAccount(const std::string& account);
    static std::optional<std::string> remoteDesktopScreenshotsDirWithAccount(const std::string& account);
    // The account's folder; nothing is made or removed.
    static std::optional<std::string> deleteDirWithAccount(const std::string& account);

    // Forgets the remembered folders (tests that install other paths).
    static void forgetRemembered();
};
