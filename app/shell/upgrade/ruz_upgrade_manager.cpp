/*
 * Drives self-upgrade as a chain of asynchronous steps around one task. A version check stores its
 * answer in upgradeInfo_, from which a download takes the address and the expected digest. The
 * package is fetched first and its signature second, and their callbacks carry the task's id so
 * that a late one is dropped. An automatic download is digest-checked and sent to install at its
 * end; a manual one stops at success, and installDownloadedPackage does both later. The task,
 * waiter and polling state have no lock and rely on the main queue; the mutex covers just the
 * shared slot.
 */
#include "app/shell/upgrade/ruz_upgrade_manager.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "app/api/ruz_api_mgr.h"
#include "app/foundation/build_info/ruz_app_build_info.h"
#include "app/api/api_log.h"
#include "app/foundation/platform/paths.h"
#include "app/foundation/runtime/dispatch.h"
#include "app/foundation/runtime/notification_center.h"
#include "app/foundation/settings/ruz_configuration_manager.h"
#include "app/service/vpn/ruz_rpc_vpn_manager.h"
#include "app/shell/upgrade/file_digest.h"
#include "app/shell/upgrade/package_probes.h"
#include "netlibs/http_call/http_object.h"

namespace {

constexpr const char* kTag = "[RuzUpgradeManager] ";
constexpr const char* kNotification = "RuzUpgradeInfoDidUpdateNotification";

// Through the process-wide logger slot: the application logger in the program.
void Info(const std::string& m) { ApiLogInfo(kTag + m); }
void Warn(const std::string& m) { ApiLogWarning(kTag + m); }
void Error(const std::string& m) { ApiLogError(kTag + m); }
void Debug(const std::string& m) { ApiLogDebug(kTag + m); }

RuzUpgradeError MakeError(int64_t code, const std::string& text) { return RuzUpgradeError{kRuzUpgradeErrorDomain, code, text}; }

std::mutex g_shared_mu;
std::shared_ptr<RuzUpgradeManager>& SharedSlot()
{
    // Allocated and never deleted, so no static destructor can take the manager away while late
    // callbacks still run at exit.
    static auto* slot = new std::shared_ptr<RuzUpgradeManager>();  // lives for the process
    return *slot;
}

bool Exists(const std::string& path)
{
    // lstat looks at the name itself: a dangling link counts as existing, so it can be found and
    // unlinked.
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

std::string Lower(std::string s)
{
    // The cast matters: tolower is undefined for negative values, which a signed char holds for
    // bytes above 0x7F.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The text a value describes itself with (a number's digits, a text as it is).
std::string Description(const Json::Value& v)
{
    if (v.isString()) return v.asString();
    if (v.isNull()) return "";
    if (v.isIntegral() || v.isDouble() || v.isBool()) return v.asString();
    // Objects and arrays become one line of JSON. As an expected MD5 such text is not empty, but
    // it equals no digest, so the comparison fails.
    Json::StreamWriterBuilder b;
    b["indentation"] = "";
    return Json::writeString(b, v);
}

}  // namespace

const char* RuzUpgradeFailureTextKey(const RuzUpgradeErrorPtr& error)
{
    // The domain is compared as well as the code, so a 400 from another layer does not blame the
    // address.
    if (error && error->domain == kRuzUpgradeErrorDomain && error->code == 400) return "UPGRADE_DOWNLOAD_URL_INVALID";
    return "UPGRADE_ERROR";
}

RuzUpgradeOffer RuzUpgradeOfferFromInfo(const Json::Value& info, const std::string& language)
{
    // The early returns hand back what was read so far: without a "version" object the offer still
    // has its version number and force flag.
    RuzUpgradeOffer o;
    if (!info.isObject()) return o;
    const Json::Value& v = info["versionno"];
    o.versionno = v.isString() || v.isNumeric() || v.isBool() ? v.asString() : "";
    const Json::Value& f = info["isforce"];
    // Accepts true, a nonzero number, or exactly "1" or "true"; the text "TRUE" or "yes" gives
    // false.
    o.isforce = f.isBool() ? f.asBool() : f.isNumeric() ? f.asDouble() != 0 : f.isString() && (f.asString() == "1" || f.asString() == "true");
    const Json::Value& version = info["version"];
    if (!version.isObject()) return o;
    o.downloadurl = version["downloadurl"].isString() ? version["downloadurl"].asString() : "";
    o.md5 = Lower(Description(version["md5"]));
    const Json::Value& logs = version["logs"];
    if (!logs.isArray() || logs.empty()) return o;
    // Only the two-letter part is compared: "en-US" looks for an entry marked "en".
    const std::string lang = language.substr(0, 2);
    for (const Json::Value& entry : logs) {
        if (entry.isObject() && entry["lang"].isString() && entry["lang"].asString() == lang) {
            // A matching entry ends the search even when it has no text; the notes then stay empty
            // instead of coming from the first entry.
            if (entry["logs"].isString()) o.notes = entry["logs"].asString();
            return o;
        }
    }
    const Json::Value& first = logs[0];
    if (first.isObject() && first["logs"].isString()) o.notes = first["logs"].asString();
    return o;
}

std::shared_ptr<RuzUpgradeManager> RuzUpgradeManager::sharedManager()
{
    std::lock_guard<std::mutex> l(g_shared_mu);
    auto& slot = SharedSlot();
    if (!slot) slot = std::make_shared<RuzUpgradeManager>();
    return slot;
}

void RuzUpgradeManager::resetSharedForTesting()
{
    // The old manager is moved out under the lock and cancelled after it is released. Cancelling
    // can run foreign code, and a call to sharedManager() from there would deadlock on this
    // non-recursive mutex.
    std::shared_ptr<RuzUpgradeManager> old;
    {
        std::lock_guard<std::mutex> l(g_shared_mu);
        old = std::move(SharedSlot());
        SharedSlot().reset();
    }
    if (old) old->cancelDownload();
}

std::string RuzUpgradeManager::downloadFolder()
{
    auto paths = Paths::Current();
    return (paths ? paths->Caches() : std::string("/nonexistent")) + "/" + kFolderName;
}

std::string RuzUpgradeManager::packagePath() { return downloadFolder() + "/" + kPackageName; }
std::string RuzUpgradeManager::signaturePath() { return packagePath() + ".sig"; }

std::string RuzUpgradeManager::signatureUrl(const std::string& packageUrl)
{
    const size_t cut = packageUrl.find_first_of("?#");
    if (cut == std::string::npos) return packageUrl + ".sig";
    return packageUrl.substr(0, cut) + ".sig" + packageUrl.substr(cut);
}

double RuzUpgradeManager::downloadFraction() const
{
    if (!task_ || !task_->package || !task_->package->progress) return 0.0;
    return task_->package->progress->fractionCompleted();
}

// With no task the answer is "[Manual]".
const char* RuzUpgradeManager::mode() const { return task_ && !task_->manual ? "[Auto]" : "[Manual]"; }

// ---- version check ----

void RuzUpgradeManager::queryVersionUpgrade(CheckCompletion completion)
{
    auto model = RuzConfigurationManager::defaultManager()->model();
    // The completion runs before this call returns, with null information and no failure. The
    // stored upgradeInfo_ is not touched.
    if (model && model->usePrivateDomain()) {
        Info("私有域环境，跳过版本检查");
        if (completion) completion(Json::Value(), std::nullopt);
        return;
    }
    const std::string version = RuzAppBuildInfo::configVersion();
    Debug("开始检查版本更新，当前版本: " + version);
    Json::Value parameters(Json::objectValue);
    parameters["version"] = version;
    // The request does not keep the manager alive. If it is gone when a good answer comes, the
    // answer is dropped and the completion is not called; the failure handler needs no manager and
    // calls it regardless.
    std::weak_ptr<RuzUpgradeManager> weak = weak_from_this();
    RuzApiMgr::requestWithUrl(
        kCheckPath, 0, HttpHeaders{{"Content-Type", "application/json"}}, parameters, false,
        [weak, completion](int64_t status, const Json::Value& result) {
            auto self = weak.lock();
            if (!self) return;
            Info("版本检查成功，resultCode=" + std::to_string(status));
            // Stored and announced before the completion runs, so the completion can already rely
            // on upgradeInfo().
            self->_setUpgradeInfoAndNotify(&result);
            if (completion) completion(result, std::nullopt);
        },
        [completion](int64_t code, const std::string& message, const Json::Value&) {
            Warn("版本检查失败，errorCode=" + std::to_string(code) + ", message=" + message);
            if (completion) completion(Json::Value(), RuzUpgradeCheckFailure{code, message});
        });
}

void RuzUpgradeManager::_setUpgradeInfoAndNotify(const Json::Value* info)
{
    // Clearing posts no notification; observers hear only of new information.
    if (!info || info->isNull()) {
        upgradeInfo_.reset();
        Debug("升级信息已清空");
        return;
    }
    // A new object replaces the pointer, so a caller still holding the previous answer keeps
    // reading it unchanged.
    upgradeInfo_ = std::make_shared<const Json::Value>(*info);
    Debug("升级信息已更新，发送通知");
    Json::Value user(Json::objectValue);
    user["upgradeInfo"] = *upgradeInfo_;
    NotificationCenter::Default().Post(kNotification, this, user);
}

// ---- verification ----

bool RuzUpgradeManager::_downloadPackageExists()
{
    const Json::Value info = upgradeInfo_ ? *upgradeInfo_ : Json::Value();
    const Json::Value version = info.isObject() ? info["version"] : Json::Value();
    if (!version.isObject()) {
        Debug("本地包校验：升级信息无效");
        return false;
    }
    // Lowercased because RuzDigestFile writes lowercase digits and the comparison is exact.
    const std::string expected = Lower(Description(version["md5"]));
    // Without an expected digest nothing can be judged, so the answer is NO and the file stays on
    // disk.
    if (expected.empty()) {
        Warn("本地包校验：服务器未返回 MD5");
        return false;
    }
    const std::string path = packagePath();
    if (!Exists(path)) {
        Debug("本地包校验：文件不存在");
        return false;
    }
    std::string why;
    const std::optional<RuzFileDigest> digest = RuzDigestFile(path, "md5", &why);
    // A failed digest is treated like an empty file, and both are deleted. This covers a link at
    // the package's name: the digest refuses to open it, and unlink removes the link, not its
    // target.
    if (!digest || digest->bytes == 0) {
        Warn("本地包校验：文件为空");
        ::unlink(path.c_str());
        return false;
    }
    if (digest->hex == expected) {
        Debug("本地包校验：MD5 匹配");
        return true;
    }
    // Deleting on a mismatch means this query changes the disk: a second call finds no file.
    Warn("本地包校验：MD5 不匹配，删除旧文件。期望=" + expected + ", 实际=" + digest->hex);
    ::unlink(path.c_str());
    return false;
}

// ---- download ----

void RuzUpgradeManager::downloadPackageWithProgress(ProgressBlock progress, SuccessBlock success, FailedBlock failed)
{
    _downloadPackageWithProgress(std::move(progress), std::move(success), std::move(failed), true);
}

void RuzUpgradeManager::downloadNewPackage() { _downloadPackageWithProgress(nullptr, nullptr, nullptr, false); }

// Both kinds of download start here. A running task is joined by a manual request and left alone
// by an automatic one. Otherwise the folder, a reusable package and the upgrade information are
// checked in that order; failures up to that point call `failed` directly, since no task or waiter
// exists yet. After the task is stored, results reach the blocks through waiter_.
void RuzUpgradeManager::_downloadPackageWithProgress(ProgressBlock progress, SuccessBlock success,
                                                     FailedBlock failed, bool manual)
{
    const std::string m = manual ? "[Manual]" : "[Auto]";
    if (task_ && task_->state == TaskState::kRunning) {
        if (!manual) {
            Info(m + " 已有下载任务进行中，忽略");
            return;
        }
        // A window opened again takes over the download in flight: the
        // blocks of the window it replaced are dropped, and the new one
        // sees how far it has come at once.
        Info(m + " 已有下载任务进行中，由新的请求接管");
        waiter_ = Waiter{std::move(progress), std::move(success), std::move(failed)};
        // This also changes how the download ends. If an automatic transfer is taken over by a
        // window, signatureArrived no longer checks and installs by itself; it reports success,
        // and the install waits for installDownloadedPackage.
        task_->manual = true;
        // With a poll loop running, one report now is enough, because its next step reads the new
        // waiter_. An automatic download has no loop, so one is started.
        if (waiter_.progress) {
            if (polling_)
                waiter_.progress(downloadFraction());
            else
                _monitorDownloadProgress();
        }
        return;
    }
    if (task_) {
        Info(m + " 取消未完成的任务");
        if (task_->package && task_->package->cancel) task_->package->cancel();
        if (task_->signature && task_->signature->cancel) task_->signature->cancel();
        task_.reset();
    }
    // The folder is made when missing, and is the user's own and private
    // whatever left it there.
    const std::string folder = downloadFolder();
    // Taken before the folder is made; afterwards the log could not tell a new folder from an old
    // one.
    const bool existed = Exists(folder);
    std::string error;
    if (!Paths::EnsurePrivateFolder(folder, &error)) {
        Error(m + " 创建下载目录失败: " + error + ", path=" + folder);
        if (failed) failed(MakeError(500, error));
        return;
    }
    if (!existed) Info(m + " 创建下载目录: " + folder);
    // This has to stay ahead of the signature's removal below, so that a reused package keeps the
    // signature lying beside it.
    if (!manual && _downloadPackageExists()) {
        Info(m + " 安装包已存在且 MD5 匹配，直接安装");
        _sendPackageToCore();
        if (success) success();
        return;
    }
    const Json::Value info = upgradeInfo_ ? *upgradeInfo_ : Json::Value();
    const Json::Value version = info.isObject() ? info["version"] : Json::Value();
    if (!version.isObject()) {
        Error(m + " 升级信息无效");
        // Code 400 here and for an empty address is the one RuzUpgradeFailureTextKey turns into
        // the invalid-address text.
        if (failed) failed(MakeError(400, "升级信息无效"));
        return;
    }
    const std::string url = version["downloadurl"].isString() ? version["downloadurl"].asString() : "";
    if (url.empty()) {
        Error(m + " 下载地址为空");
        if (failed) failed(MakeError(400, "下载地址为空"));
        return;
    }
    const std::string path = packagePath();
    // A manual request fetches anew even if the file on disk would match.
    if (manual && Exists(path)) {
        ::unlink(path.c_str());
        Debug(m + " 删除旧安装包");
    }
    // A signature left from another package never goes with this one.
    ::unlink(signaturePath().c_str());

    Info(m + " 开始下载: " + url);
    auto task = std::make_shared<Task>();
    task->manual = manual;
    // Ids grow and are not reused, so a callback from a cancelled transfer cannot be mistaken for
    // one of the task that replaced it.
    task->id = ++nextId_;
    // The task and waiter are stored before the request starts, because a callback may run inside
    // that call and looks for both.
    task_ = task;
    waiter_ = Waiter{std::move(progress), std::move(success), std::move(failed)};
    std::weak_ptr<RuzUpgradeManager> weak = weak_from_this();
    const uint64_t id = task->id;
    BaseHttpRequestMgr::DownloadOptions options;
    options.strict = true;
    options.maxBytes = kMaxPackageBytes;
    task->package = BaseHttpRequestMgr::DownloadRequestWithUrlStr(
        url, {}, path, options,
        [weak, id, url](int64_t status) {
            if (auto self = weak.lock()) self->packageArrived(id, status, url);
        },
        [weak, id](const OptionalHttpError& error) {
            if (auto self = weak.lock()) self->transferFailed(id, error);
        });
    if (!task_ || task_->id != id) return;  // it ended already (an empty address)
    if (manual && waiter_.progress) _monitorDownloadProgress();
}

void RuzUpgradeManager::_monitorDownloadProgress()
{
    // The flag keeps a single chain of timers; a second one would report progress twice per
    // interval.
    if (polling_) return;
    polling_ = true;
    pollStep();
}

void RuzUpgradeManager::pollStep()
{
    // The loop is not stopped from outside. After a cancel or an end, its next step finds no task
    // or no progress block and clears polling_, which lets a later download start a new loop.
    if (!task_ || !waiter_.progress || !task_->package || !task_->package->progress) {
        polling_ = false;
        return;
    }
    const auto& p = task_->package->progress;
    waiter_.progress(p->fractionCompleted());
    // Polling follows the package alone. The final 1.0 comes from finishWithSuccess, once the
    // signature has arrived too.
    if (p->finished.load()) {
        polling_ = false;
        return;
    }
    std::weak_ptr<RuzUpgradeManager> weak = weak_from_this();
    MainQueue::After(kPollMs, [weak]() {
        if (auto self = weak.lock()) self->pollStep();
    });
}

void RuzUpgradeManager::packageArrived(uint64_t id, int64_t status, const std::string& url)
{
    // Drops a result whose task was cancelled or replaced in the meantime.
    if (!task_ || task_->id != id) return;
    Info(std::string(mode()) + " 下载结束，statusCode=" + std::to_string(status) + ", path=" + packagePath());
    std::weak_ptr<RuzUpgradeManager> weak = weak_from_this();
    BaseHttpRequestMgr::DownloadOptions options;
    options.strict = true;
    options.maxBytes = kMaxSignatureBytes;
    // The signature is requested only once the package has arrived, under the same id, so a
    // failure of either transfer ends the task through transferFailed.
    task_->signature = BaseHttpRequestMgr::DownloadRequestWithUrlStr(
        signatureUrl(url), {}, signaturePath(), options,
        [weak, id](int64_t st) {
            if (auto self = weak.lock()) self->signatureArrived(id, st);
        },
        [weak, id](const OptionalHttpError& error) {
            if (auto self = weak.lock()) self->transferFailed(id, error);
        });
}

void RuzUpgradeManager::signatureArrived(uint64_t id, int64_t)
{
    if (!task_ || task_->id != id) return;
    const std::string m = mode();
    const std::string path = packagePath();
    if (!Exists(path)) {
        Error(m + " 下载失败：目标文件未找到");
        finishWithError(MakeError(404, "下载失败：文件不存在"));
        return;
    }
    std::error_code ec;
    // The error_code overload does not throw; if the folder cannot be read it returns false and
    // this check lets the download go on.
    if (std::filesystem::is_empty(downloadFolder(), ec)) {
        Error(m + " 下载失败：目录无文件");
        finishWithError(MakeError(404, "下载失败：目录无文件"));
        return;
    }
    if (!task_->manual) {
        // The automatic mode checks what it fetched before asking for the install.
        if (!_downloadPackageExists()) {
            Error(m + " 下载的安装包 MD5 不匹配，不安装");
            // Also takes the signature, which the digest check leaves in place.
            removeDownloads();
            finishWithError(MakeError(kDigestMismatch, "安装包校验失败"));
            return;
        }
        // The install request goes out before the success block runs.
        _sendPackageToCore();
    }
    finishWithSuccess();
}

void RuzUpgradeManager::transferFailed(uint64_t id, const OptionalHttpError& error)
{
    if (!task_ || task_->id != id) return;
    // Stays empty when the request layer gives no error; the failed block then receives nullopt.
    RuzUpgradeErrorPtr e;
    if (error) {
        Error(std::string(mode()) + " 下载失败: " + error->localizedDescription);
        // Three kinds of transfer error become the manager's own 502 with a text for the user; the
        // rest keep their code and the request layer's domain.
        if (error->code == HttpError::kDownloadRefused)
            e = MakeError(kDownloadFailed, "下载失败：HTTP " + std::to_string(error->httpStatus));
        else if (error->code == HttpError::kDownloadNotSaved)
            e = MakeError(kDownloadFailed, "下载失败：" + error->localizedDescription);
        else if (error->code == http::kHttpInvalidResponse)
            e = MakeError(kDownloadFailed, "下载失败：应答无效或超过 1 GiB");
        else
            e = RuzUpgradeError{HttpError::kDomain, error->code, error->localizedDescription};
    } else {
        Error(std::string(mode()) + " 下载失败: (null)");
    }
    // Nothing half-fetched stays: neither the package nor its signature.
    removeDownloads();
    // The files are removed before this call, because the failed block may start a new download to
    // the same paths.
    finishWithError(e);
}

void RuzUpgradeManager::removeDownloads()
{
    ::unlink(packagePath().c_str());
    ::unlink(signaturePath().c_str());
}

void RuzUpgradeManager::finishWithError(const RuzUpgradeErrorPtr& error)
{
    // The blocks are moved out and the state cleared before any of them runs, so a block may start
    // another download without it being wiped here. waiter_ is reset explicitly because a
    // moved-from std::function has no specified content.
    Waiter w = std::move(waiter_);
    waiter_ = Waiter{};
    task_.reset();
    if (w.failed) w.failed(error);
}

void RuzUpgradeManager::finishWithSuccess()
{
    Waiter w = std::move(waiter_);
    waiter_ = Waiter{};
    task_.reset();
    if (w.progress) w.progress(1.0);
    if (w.success) w.success();
}

// ---- install and cancel ----

bool RuzUpgradeManager::installDownloadedPackage()
{
    // Checked again at the moment of install: the file may have changed since the download, and
    // the upgrade information may now name another digest.
    if (!_downloadPackageExists()) {
        Warn("手动安装：本地包不存在或 MD5 不匹配");
        return false;
    }
    Info("手动安装：本地包 MD5 校验通过，开始安装");
    _sendPackageToCore();
    return true;
}

void RuzUpgradeManager::_sendPackageToCore()
{
    const std::string path = packagePath();
    Info("调用 RPC 安装 pkg: " + path);
    if (install_)
        install_(path);
    else
        RuzRpcVpnManager::installNewRuzPackage(path);
}

void RuzUpgradeManager::cancelDownload()
{
    if (!task_) return;
    Info("取消下载任务");
    // A task in this state no longer counts as running, so a new request does not join it.
    task_->state = TaskState::kCancelling;
    if (task_->package && task_->package->cancel) task_->package->cancel();
    if (task_->signature && task_->signature->cancel) task_->signature->cancel();
    task_.reset();
    // The blocks are dropped, not called: this function itself reports neither success nor failure
    // to the window.
    waiter_ = Waiter{};
}

bool RuzUpgradeManager::_fileLooksLikeHTML(const std::string& path) { return RuzPackageProbes::fileLooksLikeHTML(path); }
bool RuzUpgradeManager::_fileLooksLikePkg(const std::string& path) { return RuzPackageProbes::fileLooksLikePkg(path); }
