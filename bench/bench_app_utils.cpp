// links: app_foundation
// The application's small helpers, each beside a baseline measured in the
// same run ("vs_baseline" is the helper's time over the baseline's):
// - the e-mail and long password validators (patterns compiled once for the
//   process) beside compiling the same ICU pattern on every call;
// - 1,000 message inserts through the bound execSql (a connection per call,
//   as the helper does) beside one connection with one prepared statement;
// - the text form of a nested value of 10,000 entries beside jsoncpp's
//   styled stream writer over the same value.
#include <benchmark/benchmark.h>
#include <json/json.h>
#include <sqlite3.h>
#include <unicode/regex.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "bench/bench_baseline.h"
#include "app/foundation/utils/collection_text.h"
#include "app/foundation/utils/ruz_verify.h"
#include "app/foundation/utils/sqlite_manager.h"

namespace {

// Rows written by one pass of either insert benchmark, so one iteration, and with it ns/op, covers
// the whole batch of 1,000 rather than a single insert.
constexpr int kInserts = 1000;

// The callers pick a text with i++ & 3, which cycles through 0, 1, 2, 3; the mask fits exactly
// four entries, so a list of another length needs another way of indexing.
const char* const kEmails[] = {"someone.else+tag@example.com", "not an address", "a@b.museum", "x@y.cn"};
const char* const kPasswords[] = {"Abc123!@#", "short", "with blank 123", "(){}[]^*-+?$|\\#%"};

bool CompileAndMatch(const char16_t* pattern, const char* text)
{
    UErrorCode status = U_ZERO_ERROR;
    UParseError perr{};
    return icu::RegexPattern::matches(icu::UnicodeString(pattern), icu::UnicodeString::fromUTF8(text), perr, status);
}

constexpr char16_t kEmailPattern[] = uR"([A-Z0-9a-z._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,4})";
// Six to sixteen characters of the set. Of kPasswords, "short" fails with five, "with blank 123"
// fails on its spaces, and the last one passes at exactly sixteen, its doubled backslash being one
// character.
constexpr char16_t kLongPasswordPattern[] =
    uR"(^[A-Z0-9a-z\(\)\[\]\{\}\^\*\-\+\?\$\|\\#%&@=_~<>.,!'/:;"]{6,16}$)";

void BM_Baseline_EmailCompiledPerCall(benchmark::State& state)
{
    int i = 0;
    Measure(state, "email", true, [&] { benchmark::DoNotOptimize(CompileAndMatch(kEmailPattern, kEmails[i++ & 3])); });
}
// Benchmarks run in the order they are registered, and Measure reports vs_baseline only if the
// group already has a figure, so each baseline must be registered ahead of its candidate under the
// same group name.
BENCHMARK(BM_Baseline_EmailCompiledPerCall);

void BM_EmailValidator(benchmark::State& state)
{
    int i = 0;
    Measure(state, "email", false, [&] { benchmark::DoNotOptimize(RuzVerify::isValidateEmail(kEmails[i++ & 3])); });
}
BENCHMARK(BM_EmailValidator);

void BM_Baseline_PasswordCompiledPerCall(benchmark::State& state)
{
    int i = 0;
    Measure(state, "password", true,
            [&] { benchmark::DoNotOptimize(CompileAndMatch(kLongPasswordPattern, kPasswords[i++ & 3])); });
}
BENCHMARK(BM_Baseline_PasswordCompiledPerCall);

void BM_PasswordValidator(benchmark::State& state)
{
    int i = 0;
    Measure(state, "password", false,
            [&] { benchmark::DoNotOptimize(RuzVerify::verifyPassword(kPasswords[i++ & 3])); });
}
BENCHMARK(BM_PasswordValidator);

// Points SQLiteManager's database path at a file in a fresh temporary directory for as long as the
// object lives, and removes the directory afterwards.
struct BenchDb {
    BenchDb()
    {
        // A writable array, because mkdtemp replaces the X characters in place.
        char tmpl[] = "/tmp/zvbench_sqlite.XXXXXX";
        dir = ::mkdtemp(tmpl);
        path = dir + "/vynent.sqlite3";
        SQLiteManager::setDataBasePathForTesting(path);
    }
    ~BenchDb()
    {
        SQLiteManager::setDataBasePathForTesting("");
        // With an error_code, remove_all reports a failed deletion there instead of throwing out
        // of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    // Recreates the table, so every batch starts from zero rows; IF EXISTS covers the first call,
    // when there is no table yet. Both INSERT statements fill the five columns by position and
    // must follow any change made here.
    void Reset()
    {
        SQLiteManager::execSql("DROP TABLE IF EXISTS msg");
        SQLiteManager::execSql("CREATE TABLE msg (id INTEGER, network TEXT, title TEXT, body TEXT, read INTEGER)");
    }
    std::string dir, path;
};

// Created on first use, so a run that filters out the insert benchmarks makes no directory; both
// of them then share the one file.
BenchDb& Db()
{
    static BenchDb db;
    return db;
}

const std::string kBody = "Maintenance tonight 22:00-23:00; members of 'Office' may reconnect.";

void BM_Baseline_InsertsPreparedOnce(benchmark::State& state)
{
    BenchDb& db = Db();
    Measure(state, "insert", true, [&] {
        state.PauseTiming();
        db.Reset();
        state.ResumeTiming();
        sqlite3* conn = nullptr;
        sqlite3_open(db.path.c_str(), &conn);
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(conn, "INSERT INTO msg VALUES (?, ?, ?, ?, ?)", -1, &st, nullptr);
        // There is no BEGIN around the loop, so SQLite commits each step as its own transaction.
        for (int i = 0; i < kInserts; ++i) {
            // Parameter indices start at 1. SQLITE_STATIC keeps only the pointer, which suits the
            // literals and kBody, as they outlive the statement.
            sqlite3_bind_int64(st, 1, i);
            sqlite3_bind_text(st, 2, "5001", -1, SQLITE_STATIC);
            sqlite3_bind_text(st, 3, "Notice", -1, SQLITE_STATIC);
            sqlite3_bind_text(st, 4, kBody.c_str(), static_cast<int>(kBody.size()), SQLITE_STATIC);
            sqlite3_bind_int64(st, 5, 0);
            sqlite3_step(st);
            // A stepped statement must be reset before it can take new bindings and run again.
            sqlite3_reset(st);
        }
        // The statement goes first, since sqlite3_close refuses to close a connection that still
        // has one.
        sqlite3_finalize(st);
        sqlite3_close(conn);
    });
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kInserts);
}
BENCHMARK(BM_Baseline_InsertsPreparedOnce)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_InsertsBoundExecSql(benchmark::State& state)
{
    BenchDb& db = Db();
    Measure(state, "insert", false, [&] {
        state.PauseTiming();
        db.Reset();
        state.ResumeTiming();
        // The argument list, with its strings, is built again for each row, so that cost counts
        // towards the helper's time.
        for (int i = 0; i < kInserts; ++i)
            SQLiteManager::execSql("INSERT INTO msg VALUES (?, ?, ?, ?, ?)",
                                   {int64_t{i}, std::string("5001"), std::string("Notice"), kBody, int64_t{0}});
    });
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kInserts);
}
BENCHMARK(BM_InsertsBoundExecSql)->Unit(benchmark::kMillisecond)->Iterations(1);

// 1,000 members of 10 entries each, one of them a nested list: 10,000 entries.
const Json::Value& Nested()
{
    // Built once and kept, so both benchmarks format the same object.
    static const Json::Value v = [] {
        Json::Value list(Json::arrayValue);
        for (int i = 0; i < 1000; ++i) {
            Json::Value m(Json::objectValue);
            m["id"] = i;
            m["name"] = "member " + std::to_string(i);
            // Splits the index over the last two octets to keep each below 256: member 999 gets
            // 10.26.3.231.
            m["ip"] = "10.26." + std::to_string(i / 256) + "." + std::to_string(i % 256);
            m["online"] = (i % 3) != 0;
            m["rate"] = i * 0.25;
            m["mac"] = "00-16-3E-00-01-01";
            m["group"] = "Office";
            // An explicit null, so the formatters meet that type along with numbers, strings, a
            // boolean and a list.
            m["note"] = Json::Value();
            m["serial"] = "ABCD1234EFGH";
            Json::Value tags(Json::arrayValue);
            tags.append("a");
            tags.append("b");
            m["tags"] = tags;
            list.append(m);
        }
        return list;
    }();
    return v;
}

void BM_Baseline_StyledWriter(benchmark::State& state)
{
    // Fetched ahead of Measure, which keeps the building of the value out of the timed loop.
    const Json::Value& v = Nested();
    Json::StreamWriterBuilder styled;  // indented, one member per line
    Measure(state, "describe", true, [&] { benchmark::DoNotOptimize(Json::writeString(styled, v)); });
}
BENCHMARK(BM_Baseline_StyledWriter)->Unit(benchmark::kMillisecond);

void BM_DescribeNested(benchmark::State& state)
{
    const Json::Value& v = Nested();
    Measure(state, "describe", false, [&] { benchmark::DoNotOptimize(descriptionWithLocale(v)); });
}
BENCHMARK(BM_DescribeNested)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
