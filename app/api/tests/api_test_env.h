// What the web-API client's tests share: a manual runtime (virtual clock,
// the test thread as the main thread), fake seams (paths in a temporary
// folder, bundle with the string tables, provider settings, system log,
// reachability), a recording logger and a scripted account manager.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "app/api/base_http_request_mgr.h"
#include "app/api/fake_acc_mgr.h"
#include "app/api/zovo_dynamic_domain.h"
#include "app/foundation/logger/logger_protocol.h"
#include "app/foundation/platform/bundle.h"
#include "app/foundation/platform/defaults.h"
#include "app/foundation/platform/paths.h"
#include "app/foundation/platform/provider_settings.h"
#include "app/foundation/platform/reachability.h"
#include "app/foundation/platform/seam.h"
#include "app/foundation/platform/system_log.h"
#include "app/foundation/runtime/dispatch.h"
#include "app/foundation/runtime/runtime.h"

namespace apitest {

// Keeps the logged lines in memory for tests to search. The four level methods all go through
// logMessage, and one mutex guards the list, so lines may arrive from other threads while a test
// reads.
class RecordingLogger final : public LoggerProtocol {
public:
    // The shortcuts pass four distinct single-bit levels, 1, 4, 8 and 2, which is how a test tells
    // them apart in the result of Lines().
    void logInfo(const std::string& m) override { logMessage(m, 1); }
    void logError(const std::string& m) override { logMessage(m, 4); }
    void logDebug(const std::string& m) override { logMessage(m, 8); }
    void logWarning(const std::string& m) override { logMessage(m, 2); }
    void logMessage(const std::string& m, uint64_t level) override
    {
        std::lock_guard<std::mutex> g(mu_);
        lines_.push_back({level, m});
    }
    // Returns a copy made under the lock, so the caller can walk it while logging goes on.
    std::vector<std::pair<uint64_t, std::string>> Lines()
    {
        std::lock_guard<std::mutex> g(mu_);
        return lines_;
    }
    // Counts lines, not occurrences: a line that holds `part` twice adds 1. An empty `part`
    // matches every line.
    size_t Count(const std::string& part)
    {
        std::lock_guard<std::mutex> g(mu_);
        size_t n = 0;
        for (const auto& [l, m] : lines_) n += m.find(part) != std::string::npos;
        return n;
    }
    // Joins the texts in logging order, each ended by a newline; the levels are left out.
    std::string All()
    {
        std::lock_guard<std::mutex> g(mu_);
        std::string s;
        for (const auto& [l, m] : lines_) s += m + "\n";
        return s;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> g(mu_);
        lines_.clear();
    }

private:
    std::mutex mu_;
    std::vector<std::pair<uint64_t, std::string>> lines_;
};

// The app/ folder of the source tree.
inline std::string SourceDir() { return std::string(ZV_SOURCE_ROOT) + "/app"; }

// The bundle's string tables as shipped, loaded into a fake bundle.
inline void LoadShippedTables(FakeBundle& b)
{
    for (const char* lang : {"en", "zh-Hans"}) {
        for (const char* table : {"Localizable", "ZovoBaseApi", "SliderVerification"}) {
            // A file that cannot be opened raises no error here: its text is simply empty, and the
            // lack shows up later as missing strings.
            std::ifstream in(SourceDir() + "/resources/" + lang + ".lproj/" + table + ".strings");
            std::stringstream ss;
            ss << in.rdbuf();
            std::map<std::string, std::string> entries;
            ParseStringsTable(ss.str(), entries);
            // Entries of "Localizable" are stored under the empty table name, the other two tables
            // under their own names. Lookups have to use the same names to find them.
            for (const auto& [k, v] : entries) b.SetString(lang, k, v, std::string(table) == "Localizable" ? "" : table);
        }
    }
}

// One object per test that sets up the process-wide state the API code relies on and takes it down
// again. Since this state is shared by the whole process, two of these must not be alive at once.
class Env {
public:
    Env()
        : dir_(MakeDir()),
          paths_(std::make_shared<FakePaths>(dir_)),
          bundle_(std::make_shared<FakeBundle>()),
          settings_(std::make_shared<ProviderSettings>(DefaultSettings())),
          syslog_(std::make_shared<RecordingSystemLog>()),
          reach_(std::make_shared<FakeReachability>(true)),
          acc_(std::make_shared<FakeAccMgr>()),
          logger_(std::make_shared<RecordingLogger>()),
          p_(paths_), b_(bundle_), s_(settings_), l_(syslog_), r_(reach_)
    {
        Defaults::ForgetAllSuites();
        LoadShippedTables(*bundle_);
        bundle_->SetLanguages({"en"});
        // install() hands back the manager that was there before; it is kept so the destructor can
        // restore it.
        prev_acc_ = RuzAccMgr::install(acc_);
        Logger::setLogger(logger_);
        ZovoDynamicDomainService::sharedInstance().resetForTesting();
        // The request manager outlives each test, so its switches are put to known values here
        // instead of trusting what the last test left.
        BaseHttpRequestMgr::defaultMgr().setUseSystemStore(false);
        BaseHttpRequestMgr::defaultMgr().setIgnoreAuth(false);
        BaseHttpRequestMgr::defaultMgr().setIgnoreAuthHosts({});
    }
    ~Env()
    {
        // This body runs before any member is destroyed, so the resets still find the runtime, the
        // fake paths and the other seams in place.
        ZovoDynamicDomainService::sharedInstance().resetForTesting();
        Logger::setLogger(nullptr);
        RuzAccMgr::install(prev_acc_);
        Defaults::ForgetAllSuites();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    // Static and returned by value, so a test can take these settings, change one key and pass the
    // result to SetSettings, which replaces the whole set. Names under .invalid are reserved and
    // never resolve, so a stray request reaches no real host.
    static Json::Value DefaultSettings()
    {
        Json::Value v(Json::objectValue);
        v["dispatch_key"] = "dP4sWq8ZrT1nLx6VbK3m";
        v["dispatch_gateway"] = "dispatch.invalid";
        v["product_api_host"] = "product.invalid";
        v["sdwan_api_host"] = "sdwan.invalid";
        return v;
    }
    // Replaces the provider settings (the request layer's trust is made anew).
    void SetSettings(const Json::Value& v)
    {
        settings_ = std::make_shared<ProviderSettings>(v);
        ProviderSettings::Install(settings_);
        // Has to follow the install above, as the trust is built from the new settings. Going to
        // true and back makes a real change even when the switch was already false, and ends at
        // the constructor's value.
        BaseHttpRequestMgr::defaultMgr().setUseSystemStore(true);
        BaseHttpRequestMgr::defaultMgr().setUseSystemStore(false);
    }
    ManualRuntime& rt() { return *rt_; }
    FakeBundle& bundle() { return *bundle_; }
    RecordingSystemLog& syslog() { return *syslog_; }
    FakeReachability& reach() { return *reach_; }
    FakeAccMgr& acc() { return *acc_; }
    RecordingLogger& log() { return *logger_; }
    const std::string& dir() const { return dir_; }
    // Drains the main queue until `done` or 20 s of real time.
    bool Until(const std::function<bool()>& done, int64_t ms = 20000) { return rt_->RunUntil(done, ms); }

private:
    static std::string MakeDir()
    {
        // mkdtemp writes the chosen name over the X's, so the template must be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/zv_app_api.XXXXXX";
        const char* d = ::mkdtemp(tmpl);
        return d ? d : "/tmp";
    }
    // Declared first, so the runtime is built before everything else here and destroyed last.
    ScopedManualRuntime rt_;
    std::string dir_;
    std::shared_ptr<FakePaths> paths_;
    std::shared_ptr<FakeBundle> bundle_;
    std::shared_ptr<ProviderSettings> settings_;
    std::shared_ptr<RecordingSystemLog> syslog_;
    std::shared_ptr<FakeReachability> reach_;
    std::shared_ptr<FakeAccMgr> acc_;
    std::shared_ptr<RecordingLogger> logger_;
    // Filled in the constructor's body, not in its initializer list, because the fake manager must
    // exist before it can be installed.
    std::shared_ptr<RuzAccMgr> prev_acc_;
    // The seam holders are built from the pointers above and so must be declared after them.
    // Destruction runs in reverse, which ends the seams before the fakes are released.
    ScopedSeam<Paths> p_;
    ScopedSeam<Bundle> b_;
    ScopedSeam<ProviderSettings> s_;
    ScopedSeam<SystemLog> l_;
    ScopedSeam<Reachability> r_;
};

}  // namespace apitest
