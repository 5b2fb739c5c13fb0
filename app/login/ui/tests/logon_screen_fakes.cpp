/*
 * Stands in for the account manager and the login service so that a test decides when and how a
 * request ends. A logon or QR call writes its journal line and parks its blocks in member slots;
 * nothing runs until the test calls succeed(), fail(), answer(), answerList() or answerPage(), so
 * the request has to come first. A newer request overwrites the slots it uses, and the replaced
 * blocks are dropped uncalled. The OAuth URL and short link calls answer themselves through the
 * main queue, while completions of an account switch queue up until vpnDown().
 */
#include "app/login/ui/tests/logon_screen_fakes.h"

#include "app/api/ruz_acc_mgr.h"
#include "app/foundation/runtime/dispatch.h"

#include <utility>

namespace {
// The bar goes in only once some text has been gathered: {"7", "", "x"} gives "7||x", but a
// leading empty part leaves no bar, so {"", "x"} gives "x". Expected journal lines in tests must
// match this.
std::string Join(std::initializer_list<std::string> parts)
{
    std::string s;
    for (const std::string& p : parts) s += (s.empty() ? "" : "|") + p;
    return s;
}
}  // namespace

// The model starts as an empty object, not null, because deleteAccount() and setLogonModel()
// dereference it unchecked.
RecordingLogonScreenAccounts::RecordingLogonScreenAccounts(std::shared_ptr<NeighbourJournal> journal)
    : journal_(std::move(journal)), model_(std::make_shared<const RuzAccLogonModel>())
{
}

void RecordingLogonScreenAccounts::add(const std::string& line) { journal_->push_back("Accounts " + line); }

void RecordingLogonScreenAccounts::setLogonModel(RuzAccLogonModelPtr model)
{
    // Null means "no account" and becomes an empty model, which keeps model_ non-null; the journal
    // line below then shows the empty model's values.
    model_ = model ? model : std::make_shared<const RuzAccLogonModel>();
    add("setLogonModel " + Join({std::to_string(model_->logonType), model_->accountName, model_->accountPwd}));
}

void RecordingLogonScreenAccounts::deleteAccount(const std::string& name)
{
    add("deleteAccount " + name);
    // Removes each cached entry with this name, duplicates included; a name that isn't cached
    // still leaves its journal line.
    std::erase_if(cache, [&](const auto& m) { return m->accountName == name; });
    if (model_->accountName == name) model_ = std::make_shared<const RuzAccLogonModel>();
}

void RecordingLogonScreenAccounts::logout() { add("logout"); }

void RecordingLogonScreenAccounts::logoutWithCleanCache(bool clean)
{
    add(std::string("logoutWithCleanCache ") + (clean ? "1" : "0"));
}

// Leaves no journal line and keeps model_ as it was.
void RecordingLogonScreenAccounts::restoreCachedLogonModelForLoginUIIfNeeded() {}

// The second block is unnamed and dropped, so no answer from the test can reach it.
void RecordingLogonScreenAccounts::autoLogonOnMacWithSuccess(std::function<void(bool, RuzAccLogonModelPtr)> success,
                                                             std::function<void(RuzAccLogonModelPtr)>,
                                                             FailedBlock failed)
{
    add("autoLogonOnMac");
    // Adapts the two-argument block to the one-argument slot, always passing true. The wrapper
    // itself is never empty, so hasPending() is true even for a null success, and the null check
    // has to sit inside.
    pendingSuccess_ = [success](RuzAccLogonModelPtr m) {
        if (success) success(true, m);
    };
    pendingFailed_ = std::move(failed);
}

void RecordingLogonScreenAccounts::logonWithAccount(const std::string& account, const std::string& password,
                                                    LogonSuccess success, FailedBlock failed)
{
    add("logonWithAccount " + Join({account, password}));
    pendingSuccess_ = std::move(success);
    pendingFailed_ = std::move(failed);
}

void RecordingLogonScreenAccounts::logonWithMobile(const std::string& mobile, const std::string& code,
                                                   const std::string& identity, const std::string& prefill,
                                                   LogonSuccess success, FailedBlock failed)
{
    add("logonWithMobile " + Join({mobile, code, identity, prefill}));
    pendingSuccess_ = std::move(success);
    pendingFailed_ = std::move(failed);
}

void RecordingLogonScreenAccounts::logonWithWechatCode(const std::string& code, const std::string& identity,
                                                       const std::string& prefill, LogonSuccess success,
                                                       FailedBlock failed)
{
    add("logonWithWechatCode " + Join({code, identity, prefill}));
    pendingSuccess_ = std::move(success);
    pendingFailed_ = std::move(failed);
}

void RecordingLogonScreenAccounts::logonWithQuickLoginPlatformToken(const std::string& token,
                                                                    const std::string& identity,
                                                                    const std::string& prefill, LogonSuccess success,
                                                                    FailedBlock failed)
{
    add("logonWithQuickLoginPlatformToken " + Join({token, identity, prefill}));
    pendingSuccess_ = std::move(success);
    pendingFailed_ = std::move(failed);
}

void RecordingLogonScreenAccounts::logonWithScanTokenData(const Json::Value& data, LogonSuccess success,
                                                          FailedBlock failed)
{
    Json::StreamWriterBuilder w;
    // Empty indentation makes the writer put the whole value on one line, so the journal entry
    // stays a single line that tests can compare.
    w["indentation"] = "";
    add("logonWithScanTokenData " + Json::writeString(w, data));
    pendingSuccess_ = std::move(success);
    pendingFailed_ = std::move(failed);
}

void RecordingLogonScreenAccounts::logonWithGlobalAccount(const std::string& account, const std::string& password,
                                                          LogonSuccess success, FailedBlock failed)
{
    add("logonWithGlobalAccount " + Join({account, password}));
    pendingSuccess_ = std::move(success);
    pendingFailed_ = std::move(failed);
}

void RecordingLogonScreenAccounts::logonWithChangeAccount(const std::string& name, LogonSuccess done)
{
    // The suffix records whether the caller passed a block; it must be read before the move below
    // empties done.
    add("logonWithChangeAccount " + name + (done ? "|block" : "|-"));
    pendingSuccess_ = std::move(done);
    // This call has no failure block, so the slot is cleared to stop fail() from running one left
    // by an earlier logon.
    pendingFailed_ = nullptr;
}

void RecordingLogonScreenAccounts::getUserAuthListWithCode(const std::string& code,
                                                           std::function<void(const Json::Value&)> success,
                                                           std::function<void(int64_t, const std::string&)> failed)
{
    add("getUserAuthListWithCode " + code);
    pendingList_ = std::move(success);
    // This failure block takes two arguments, not three, hence a slot of its own, which fail()
    // also serves.
    pendingListFailed_ = std::move(failed);
}

void RecordingLogonScreenAccounts::getUserAuthPageWithCode(const std::string& code, const std::string& sourceid,
                                                           std::function<void(const Json::Value&)> success,
                                                           FailedBlock failed)
{
    add("getUserAuthPageWithCode " + Join({code, sourceid}));
    // Shares the success slot with getUserAuthListWithCode, but the failure goes to the
    // three-argument slot; that is why answerPage() and answerList() clear different failure
    // slots.
    pendingList_ = std::move(success);
    pendingFailed_ = std::move(failed);
}

void RecordingLogonScreenAccounts::buildOAuthLoginURLWithCompletion(
    std::function<void(const std::optional<std::string>&)> done)
{
    add("buildOAuthLoginURL");
    // Copied now, so changing oauthUrl after the call doesn't alter the answer already queued.
    std::optional<std::string> url = oauthUrl;
    MainQueue::Async([done, url] {
        if (done) done(url);
    });
}

void RecordingLogonScreenAccounts::changeAccountState(int64_t state)
{
    // Stored before posting, so an observer that reads accountState() sees the new value.
    state_ = state;
    RuzAccMgr::postAccountStateDidChange(state);
}

void RecordingLogonScreenAccounts::succeed(RuzAccLogonModelPtr model)
{
    // The slot is emptied before the block runs, because the block may start another request,
    // whose blocks would be lost if clearing came afterwards. The other answer methods follow the
    // same order.
    auto s = std::exchange(pendingSuccess_, nullptr);
    pendingFailed_ = nullptr;
    // Without an argument the current model_ is handed over; a model passed in is not stored in
    // model_.
    if (s) s(model ? model : model_);
}

// Takes both failure slots and clears both success slots before calling anything; with nothing
// waiting it does nothing.
void RecordingLogonScreenAccounts::fail(int64_t code, const std::string& message, const Json::Value& result)
{
    auto f = std::exchange(pendingFailed_, nullptr);
    auto lf = std::exchange(pendingListFailed_, nullptr);
    pendingSuccess_ = nullptr;
    pendingList_ = nullptr;
    if (f) f(code, message, result);
    if (lf) lf(code, message);
}

void RecordingLogonScreenAccounts::answerList(const Json::Value& list)
{
    auto s = std::exchange(pendingList_, nullptr);
    pendingListFailed_ = nullptr;
    if (s) s(list);
}

void RecordingLogonScreenAccounts::answerPage(const Json::Value& page)
{
    auto s = std::exchange(pendingList_, nullptr);
    pendingFailed_ = nullptr;
    if (s) s(page);
}

void RecordingLogonScreenService::prepareForAccountSwitchWithComplete(std::function<void()> complete)
{
    journal_->push_back("Service prepareForAccountSwitch");
    // A list, not a single slot, so several switches can wait together; vpnStatus is left alone
    // here.
    waiting_.push_back(std::move(complete));
}

void RecordingLogonScreenService::rpcvpnEvent_ConfigSetRegion() { journal_->push_back("Service ConfigSetRegion"); }

void RecordingLogonScreenService::vpnDown()
{
    journal_->push_back("Service vpnDown");
    // Set before the completions are queued, so they read 0 from getVpnConnectStatus().
    vpnStatus = 0;
    // Emptying the list first means a second vpnDown() won't repeat these completions, and a
    // switch requested by one of them waits for the next call.
    auto waiting = std::exchange(waiting_, {});
    for (auto& c : waiting)
        if (c) MainQueue::Async(c);
}

void RecordingLogonScreenService::sendVerifyCodeWithMobile(const std::string& mobile, int64_t verifyType,
                                                           ApiSuccess success, ApiFailure failure)
{
    // The bar is always written here, unlike in Join: mobile "100" with type 2 ends in "100|2", an
    // empty mobile in "|2".
    journal_->push_back("Service sendVerifyCode " + mobile + "|" + std::to_string(verifyType));
    pendingSuccess_ = std::move(success);
    pendingFailure_ = std::move(failure);
}

void RecordingLogonScreenService::getQRCodeWithSuccess(ApiSuccess success, ApiFailure failure)
{
    journal_->push_back("Service getQRCode");
    pendingSuccess_ = std::move(success);
    pendingFailure_ = std::move(failure);
}

void RecordingLogonScreenService::deleteQRCodeWithUrl(const std::string& url, const std::string& code,
                                                      ApiSuccess success, ApiFailure failure)
{
    journal_->push_back("Service deleteQRCode " + url + "|" + code);
    pendingSuccess_ = std::move(success);
    pendingFailure_ = std::move(failure);
}

void RecordingLogonScreenService::getShortLinkURL(int64_t type,
                                                  std::function<void(const std::optional<std::string>&)> done)
{
    journal_->push_back("Service shortLink " + std::to_string(type));
    std::optional<std::string> url;
    // Uses find so that an unknown type yields nullopt and adds no entry to shortLinks.
    if (auto it = shortLinks.find(type); it != shortLinks.end()) url = it->second;
    MainQueue::Async([done, url] {
        if (done) done(url);
    });
}

void RecordingLogonScreenService::openWechatLogin() { journal_->push_back("Service openWechatLogin"); }

void RecordingLogonScreenService::openWeb(const std::string& url) { journal_->push_back("Service openWeb " + url); }

// The status is passed on unexamined: answer(reply, 500) still runs the success block, and only
// fail() reaches the failure block.
void RecordingLogonScreenService::answer(const Json::Value& reply, int64_t status)
{
    auto s = std::exchange(pendingSuccess_, nullptr);
    pendingFailure_ = nullptr;
    if (s) s(status, reply);
}

void RecordingLogonScreenService::fail(int64_t code, const std::string& message, const Json::Value& reply)
{
    auto f = std::exchange(pendingFailure_, nullptr);
    pendingSuccess_ = nullptr;
    if (f) f(code, message, reply);
}
