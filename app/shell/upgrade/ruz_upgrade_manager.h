// The application's one place for self-upgrade: it asks the web API whether
// a newer client package is published for the running version, keeps that
// answer (the upgrade information) and tells the screens it changed,
// downloads the package and its detached signature into the user's cache
// folder ("vynent/", 0700), checks the package against the answer's MD5 and
// hands it to the daemon, which installs it only when the signature verifies
// with its pinned key. The MD5 is an integrity check, not a proof of origin.
// Main queue only; no widgets.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/api/base_http_request_mgr.h"

inline constexpr const char* kRuzUpgradeErrorDomain = "RuzUpgradeError";

// An error the failed block receives: the manager's own (domain
// "RuzUpgradeError") or a transfer error of the request layer.
struct RuzUpgradeError {
    std::string domain = kRuzUpgradeErrorDomain;
    int64_t code = 0;
    std::string localizedDescription;
};
using RuzUpgradeErrorPtr = std::optional<RuzUpgradeError>;

// Why a version check found nothing: the web API's code and message.
struct RuzUpgradeCheckFailure {
    int64_t code = 0;
    std::string message;
};

// The download window's text for a failed download (fault codes of the
// manager): 400 an unusable address, anything else (404, 502, a transfer
// error, none) the general failure.
const char* RuzUpgradeFailureTextKey(const RuzUpgradeErrorPtr& error);

// What a prompt shows of the upgrade information: its offered version, the
// force flag, the package address and digest, the notes of `language` (the
// first entry's when none matches). Any JSON is accepted.
struct RuzUpgradeOffer {
    std::string versionno;
    bool isforce = false;
    std::string downloadurl;
    std::string md5;
    std::string notes;
};
RuzUpgradeOffer RuzUpgradeOfferFromInfo(const Json::Value& info, const std::string& language);

class RuzUpgradeManager : public std::enable_shared_from_this<RuzUpgradeManager> {
public:
    // The upgrade information (null: none) and, for a check that failed, why.
    using CheckCompletion =
        std::function<void(const Json::Value& info, const std::optional<RuzUpgradeCheckFailure>& failure)>;
    using ProgressBlock = std::function<void(double fraction)>;
    using SuccessBlock = std::function<void()>;
    using FailedBlock = std::function<void(const RuzUpgradeErrorPtr& error)>;
    // Where the install request goes (the RPC VPN manager's installNewRuzPackage).
    using InstallRequest = std::function<void(const std::string& pkg)>;

    static constexpr const char* kCheckPath = "/softwares/RUZ_ENT_VISITOR_MAC_LOCAL/publish";
    static constexpr const char* kFolderName = "vynent";
    static constexpr const char* kPackageName = "RuzEnterprise_macOS.pkg";
    static constexpr int64_t kPollMs = 500;
    // The daemon's limits: a larger package or signature is never installed.
    static constexpr uint64_t kMaxPackageBytes = uint64_t{1} << 30;
    static constexpr uint64_t kMaxSignatureBytes = 64 * 1024;
    // A transfer that gave no complete package or signature.
    static constexpr int64_t kDownloadFailed = 502;
    // The automatic mode's check after its transfer.
    static constexpr int64_t kDigestMismatch = 412;

    static std::shared_ptr<RuzUpgradeManager> sharedManager();
    // Tests: a fresh manager for the next sharedManager().
    static void resetSharedForTesting();

    virtual ~RuzUpgradeManager() = default;

    // Virtual for the screens' tests, which drive a window with a manager of their own.
    virtual void queryVersionUpgrade(CheckCompletion completion);
    virtual void downloadPackageWithProgress(ProgressBlock progress, SuccessBlock success, FailedBlock failed);
    void downloadNewPackage();
    virtual bool installDownloadedPackage();
    virtual void cancelDownload();

    // An immutable value: each check stores a new one.
    std::shared_ptr<const Json::Value> upgradeInfo() const { return upgradeInfo_; }
    bool hasDownloadTask() const { return task_ != nullptr; }
    // The fraction of the package transfer in flight (0 without one).
    double downloadFraction() const;

    // The cache folder and the two files in it.
    static std::string downloadFolder();
    static std::string packagePath();
    static std::string signaturePath();
    // The signature's address: the package's with ".sig" added to its path.
    static std::string signatureUrl(const std::string& packageUrl);

    void _setUpgradeInfoAndNotify(const Json::Value* info);
    bool _downloadPackageExists();
    void _sendPackageToCore();
    void _downloadPackageWithProgress(ProgressBlock progress, SuccessBlock success, FailedBlock failed, bool manual);
    void _monitorDownloadProgress();
    static bool _fileLooksLikeHTML(const std::string& path);
    static bool _fileLooksLikePkg(const std::string& path);

    // Tests and the end-to-end driver: where install requests go.
    void setInstallRequestForTesting(InstallRequest request) { install_ = std::move(request); }

private:
    enum class TaskState { kRunning, kCancelling };
    struct Task {
        TaskState state = TaskState::kRunning;
        bool manual = false;
        uint64_t id = 0;
        HttpTaskPtr package;
        HttpTaskPtr signature;
    };
    // The blocks of the request in charge of the download in flight.
    struct Waiter {
        ProgressBlock progress;
        SuccessBlock success;
        FailedBlock failed;
    };

    void pollStep();
    void packageArrived(uint64_t id, int64_t status, const std::string& url);
    void signatureArrived(uint64_t id, int64_t status);
    void transferFailed(uint64_t id, const OptionalHttpError& error);
    void finishWithError(const RuzUpgradeErrorPtr& error);
    void finishWithSuccess();
    void removeDownloads();
    const char* mode() const;

    std::shared_ptr<const Json::Value> upgradeInfo_;
    std::shared_ptr<Task> task_;
    Waiter waiter_;
    uint64_t nextId_ = 0;
    bool polling_ = false;
    InstallRequest install_;
};
