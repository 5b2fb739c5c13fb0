// links: app_messaging app_shell app_widgets app_uikit app_foundation
// The message centre on a table that nothing prunes, each figure beside a
// baseline measured in the same run ("vs_baseline" is the figure's time over
// the baseline's):
// - 1,000 pushes through insertMessageAndNotify (the row, the kept list and
//   the one record's post, delivered) into a network of 10,000 rows whose
//   list is kept (read once at sign-in), beside the same 1,000 bare inserts;
// - the whole list's JSON over 10,000 records beside over 10: built from the
//   kept list, off the main queue (notifyListDidChange's post queue);
// - notifyListDidChange's share of the main queue (the call, which copies the
//   kept list, and the post's delivery) at 10,000 records beside at 10;
// - the list read from the table, once per network and sign-in, at 10,000
//   rows beside at 10;
// - a push while the message list screen shows 10,000 rows (the row added at
//   the top, delivered on the main queue) beside while it shows 10;
// - the list screen opened over 10,000 kept records beside over 10.
// Goal: each push's and each list change's time on the main queue under
// 16 ms (one frame): "ms/push", "ms/rebuild", "ms/main", "ms/row"; the
// screen's opening, once, "ms/open".
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "app/api/ruz_acc_mgr.h"
#include "app/foundation/runtime/notification_center.h"
#include "app/foundation/runtime/runtime.h"
#include "app/foundation/utils/sqlite_manager.h"
#include "app/messaging/messages/ruz_message_center.h"
#include "app/messaging/messages/ruz_message_db.h"
#include "app/messaging/messages/ruz_message_view_controller.h"
#include "bench/bench_baseline.h"
#include "bench/bench_qt_main.h"

namespace {

constexpr int kPushes = 1000;
constexpr int kRows = 10000;

class BenchAccount final : public RuzAccMgr {
public:
    RuzAccLogonModelPtr logonModel() const override { return nullptr; }
    bool isZovoAccount() const override { return false; }
    int64_t accountState() const override { return kLoggedIn; }
    std::string apiaddress() const override { return ""; }
    std::string userid() const override { return "77"; }
    void refreshLogonTokens(RefreshSuccess, RefreshFailure) override {}
    void logoutWithCleanCache(bool, const std::string&) override {}
    std::string vpnid() const override { return vpn; }
    std::string vpn = "bench-vpn";
};

struct MessageBench {
    MessageBench()
    {
        char tmpl[] = "/tmp/zvbench_messages.XXXXXX";
        dir = ::mkdtemp(tmpl);
        // Set here, so the helper's own statics outlive this object's destructor.
        SQLiteManager::setDataBasePathForTesting(dir + "/first.sqlite");
        Runtime::Install(runtime);
        RuzAccMgr::install(account);
    }
    ~MessageBench()
    {
        RuzAccMgr::install(nullptr);
        Runtime::Install(nullptr);
        SQLiteManager::setDataBasePathForTesting("");
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    // A fresh table holding `rows` messages of the bench network.
    void Fill(const std::string& name, int rows)
    {
        SQLiteManager::setDataBasePathForTesting(dir + "/" + name + ".sqlite");
        SQLiteManager::execSql(std::string("DROP TABLE IF EXISTS ") + RuzSQLiteMessageDB::kTableName);
        RuzSQLiteMessageDB().createMessageTable();
        // One statement fills it (a connection per statement would spend the run on opening files).
        const bool ok = SQLiteManager::execSql(
            std::string("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < ?) "
                        "INSERT INTO ") +
                RuzSQLiteMessageDB::kTableName +
                " (msgid,action,type,member,messageid,title,content,url,isread,date,btntext,renewurl) "
                "SELECT NULL,'message','1',?,'m-'||i,'系统维护通知 '||i,?,'https://notice.example.test/',"
                "CASE WHEN i % 3 THEN '1' ELSE '' END,'2026-12-19 10:00','','' FROM n",
            {SqlValue(int64_t(rows)), SqlValue(account->vpn), SqlValue(Body())});
        if (!ok) std::abort();
    }
    // The same, and its list read once and kept, as at sign-in.
    void FillKept(const std::string& name, int rows, RuzMessageCenter& center)
    {
        Fill(name, rows);
        benchmark::DoNotOptimize(center.unread());
    }
    static std::string Body() { return "今晚 22:00-23:00 维护，'Office' 的成员可能需要重新连接。"; }
    Json::Value Push(int i) const
    {
        Json::Value p(Json::objectValue);
        p["action"] = "message";
        p["type"] = 1;
        p["member"] = account->vpn;
        p["messageid"] = "push-" + std::to_string(i);
        p["title"] = "新消息 " + std::to_string(i);
        p["content"] = Body();
        p["date"] = "2026-12-19 10:00";
        return p;
    }
    std::string dir;
    std::shared_ptr<ManualRuntime> runtime = std::make_shared<ManualRuntime>();
    std::shared_ptr<BenchAccount> account = std::make_shared<BenchAccount>();
};

MessageBench& Bench()
{
    static MessageBench b;
    return b;
}

void BM_Baseline_BareInsertsInto10000(benchmark::State& state)
{
    MessageBench& b = Bench();
    Measure(state, "push", true, [&] {
        state.PauseTiming();
        b.Fill("bare", kRows);
        state.ResumeTiming();
        RuzSQLiteMessageDB db;
        for (int i = 0; i < kPushes; ++i) db.insertMessageModel(RuzMessageModel::initWithDictionary(b.Push(i)));
    });
    state.counters["ms/push"] = state.counters["ns/op"] / kPushes / 1e6;
}
BENCHMARK(BM_Baseline_BareInsertsInto10000)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_InsertAndNotifyInto10000(benchmark::State& state)
{
    MessageBench& b = Bench();
    RuzMessageCenter center;
    int run = 0;
    Measure(state, "push", false, [&] {
        state.PauseTiming();
        b.Fill("notify" + std::to_string(run++), kRows);
        // Read once, as the settings menu does at sign-in.
        benchmark::DoNotOptimize(center.unread());
        state.ResumeTiming();
        for (int i = 0; i < kPushes; ++i) {
            center.insertMessageAndNotify(b.Push(i));
            b.runtime->RunUntilIdle();  // the posts, as the main queue runs them
        }
    });
    state.counters["ms/push"] = state.counters["ns/op"] / kPushes / 1e6;
}
BENCHMARK(BM_InsertAndNotifyInto10000)->Unit(benchmark::kMillisecond)->Iterations(1);

void ListRebuild(benchmark::State& state, int rows, bool baseline)
{
    MessageBench& b = Bench();
    RuzMessageCenter center;
    b.FillKept("list" + std::to_string(rows), rows, center);
    Measure(state, "rebuild", baseline, [&] {
        Json::Value info = center.listChangeInfo();
        benchmark::DoNotOptimize(info);
        if (info["messages"].size() != static_cast<Json::ArrayIndex>(rows)) state.SkipWithError("wrong list");
    });
    state.counters["ms/rebuild"] = state.counters["ns/op"] / 1e6;
}

void BM_Baseline_ListRebuild10(benchmark::State& state) { ListRebuild(state, 10, true); }
BENCHMARK(BM_Baseline_ListRebuild10)->Unit(benchmark::kMillisecond);

void BM_ListRebuild10000(benchmark::State& state) { ListRebuild(state, kRows, false); }
BENCHMARK(BM_ListRebuild10000)->Unit(benchmark::kMillisecond);

// A figure timed inside the loop (`ns` over all iterations), in ms per
// iteration, with its own ratio to the baseline's ("vs_baseline", replacing
// the whole loop's).
void OwnFigure(benchmark::State& state, const std::string& group, const char* counter, bool baseline, double ns)
{
    const double per = ns / static_cast<double>(state.iterations());
    state.counters[counter] = per / 1e6;
    const std::string key = group + "/own";
    if (baseline) Baselines()[key] = per;
    else if (Baselines()[key] > 0) state.counters["vs_baseline"] = per / Baselines()[key];
}

// The call and the delivery, timed apart from the JSON built between them and
// freed after on the post queue (here the same thread: the jobs are run one
// at a time).
void ListPostMainQueue(benchmark::State& state, int rows, bool baseline)
{
    MessageBench& b = Bench();
    RuzMessageCenter center;
    b.FillKept("post" + std::to_string(rows), rows, center);
    size_t delivered = 0;
    NotificationToken token = NotificationCenter::Default().AddObserver(
        RuzMessageListDidChangeNotification, nullptr,
        [&](const Notification& n) { delivered += n.userInfo["messages"].size(); });
    double mainNs = 0;
    Measure(state, "main", baseline, [&] {
        auto t0 = std::chrono::steady_clock::now();
        center.notifyListDidChange();
        auto t1 = std::chrono::steady_clock::now();
        if (!b.runtime->PumpOne()) state.SkipWithError("no post job");  // off the main queue
        auto t2 = std::chrono::steady_clock::now();
        if (!b.runtime->PumpOne()) state.SkipWithError("no delivery");  // the main queue
        auto t3 = std::chrono::steady_clock::now();
        mainNs += std::chrono::duration<double, std::nano>((t1 - t0) + (t3 - t2)).count();
        b.runtime->RunUntilIdle();  // the list freed, off the main queue
    });
    if (delivered != static_cast<size_t>(rows) * state.iterations()) state.SkipWithError("wrong list");
    OwnFigure(state, "main", "ms/main", baseline, mainNs);
}

void BM_Baseline_ListPostMainQueue10(benchmark::State& state) { ListPostMainQueue(state, 10, true); }
BENCHMARK(BM_Baseline_ListPostMainQueue10)->Unit(benchmark::kMillisecond);

void BM_ListPostMainQueue10000(benchmark::State& state) { ListPostMainQueue(state, kRows, false); }
BENCHMARK(BM_ListPostMainQueue10000)->Unit(benchmark::kMillisecond);

// The first read of a network's list after sign-in (a fresh table each time).
void ListLoad(benchmark::State& state, int rows, bool baseline)
{
    MessageBench& b = Bench();
    RuzMessageCenter center;
    int run = 0;
    double loadNs = 0;
    Measure(state, "load", baseline, [&] {
        b.Fill("load" + std::to_string(rows) + "-" + std::to_string(run++), rows);
        auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(center.unread());
        loadNs += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
    });
    // The fills are left out: the read alone.
    OwnFigure(state, "load", "ms/load", baseline, loadNs);
}

void BM_Baseline_ListLoad10(benchmark::State& state) { ListLoad(state, 10, true); }
BENCHMARK(BM_Baseline_ListLoad10)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_ListLoad10000(benchmark::State& state) { ListLoad(state, kRows, false); }
BENCHMARK(BM_ListLoad10000)->Unit(benchmark::kMillisecond)->Iterations(5);

// The list screen made, loaded and shown as the option pane shows it, with
// the work its showing queues.
RuzMessageViewController* OpenListScreen(MessageBench& b)
{
    auto* list = new RuzMessageViewController;
    list->view()->resize(720, 548);
    list->view()->show();
    b.runtime->RunUntilIdle();
    QCoreApplication::sendPostedEvents();
    return list;
}

// The list screen over `rows` messages, shown, then one push a loop: filed,
// posted and its row added, with the widget events that follow, all on this
// (the main) thread.
void ListRowInsert(benchmark::State& state, int rows, bool baseline)
{
    MessageBench& b = Bench();
    b.Fill("screen" + std::to_string(rows), rows);
    RuzMessageCenter center;
    RuzMessageViewController* list = OpenListScreen(b);
    if (list->numberOfRows() != rows) state.SkipWithError("the list did not load");
    int i = 0;
    Measure(state, "row", baseline, [&] {
        center.insertMessageAndNotify(b.Push(i++));
        b.runtime->RunUntilIdle();
        QCoreApplication::sendPostedEvents();  // what the event loop does next
    });
    if (list->numberOfRows() != rows + i) state.SkipWithError("rows were not added");
    state.counters["ms/row"] = state.counters["ns/op"] / 1e6;
    delete list;
}

void BM_Baseline_ListRowInsert10(benchmark::State& state) { ListRowInsert(state, 10, true); }
BENCHMARK(BM_Baseline_ListRowInsert10)->Unit(benchmark::kMillisecond)->Iterations(50);

void BM_ListRowInsert10000(benchmark::State& state) { ListRowInsert(state, kRows, false); }
BENCHMARK(BM_ListRowInsert10000)->Unit(benchmark::kMillisecond)->Iterations(50);

// The list screen made, loaded and shown over the kept list; closed after
// each (outside the figure).
void ListOpen(benchmark::State& state, int rows, bool baseline)
{
    MessageBench& b = Bench();
    RuzMessageCenter center;
    b.FillKept("open" + std::to_string(rows), rows, center);
    double openNs = 0;
    Measure(state, "open", baseline, [&] {
        auto t0 = std::chrono::steady_clock::now();
        RuzMessageViewController* list = OpenListScreen(b);
        openNs += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
        if (list->numberOfRows() != rows) state.SkipWithError("the list did not load");
        delete list;
        QCoreApplication::sendPostedEvents();
    });
    OwnFigure(state, "open", "ms/open", baseline, openNs);
}

void BM_Baseline_ListOpen10(benchmark::State& state) { ListOpen(state, 10, true); }
BENCHMARK(BM_Baseline_ListOpen10)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_ListOpen10000(benchmark::State& state) { ListOpen(state, kRows, false); }
BENCHMARK(BM_ListOpen10000)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

int main(int argc, char** argv) { return zv_bench::RunWidgetBenchmarks(argc, argv); }
