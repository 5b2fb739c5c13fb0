#include "app/foundation/utils/sqlite_manager.h"

#include <sqlite3.h>

#include <QString>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

#include "app/foundation/platform/paths.h"

namespace {

constexpr const char* kDateFormat = "yyyy-MM-dd HH:mm:ss";
// Pause between two looks at a database another connection keeps busy.
constexpr int kSqliteRetryPauseMs = 1;

std::mutex& path_mutex()
{
    static std::mutex m;
    return m;
}

std::string& path_override()
{
    static std::string p;
    return p;
}

struct DbCloser {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
};
struct StmtFinalizer {
    void operator()(sqlite3_stmt* st) const { sqlite3_finalize(st); }
};
using Db = std::unique_ptr<sqlite3, DbCloser>;
using Stmt = std::unique_ptr<sqlite3_stmt, StmtFinalizer>;

// Makes the folder of `file` (and those above it) with mode 0700 when missing.
bool make_parent(const std::string& file)
{
    auto slash = file.rfind('/');
    if (slash == std::string::npos || slash == 0) return true;
    return Paths::EnsureFolder(file.substr(0, slash));
}

// sqlite's own timed handler sleeps ever longer (100 ms steps after the
// first 200 ms), so a writer that commits back to back finds the file locked
// at every look and starves the other past its second. Short looks catch
// the gaps between two commits.
// The context is the call's deadline: every wait of one call, the busy
// handler's and the retries', comes out of one second.
int wait_briefly(void* deadline, int)
{
    if (std::chrono::steady_clock::now() >= *static_cast<const std::chrono::steady_clock::time_point*>(deadline))
        return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(kSqliteRetryPauseMs));
    return 1;
}

Db open_db(const std::chrono::steady_clock::time_point* deadline)
{
    std::string path = SQLiteManager::dataBasePath();
    if (path.empty() || !make_parent(path)) return nullptr;
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    Db db(raw);
    if (rc != SQLITE_OK) return nullptr;
    sqlite3_busy_handler(db.get(), wait_briefly, const_cast<std::chrono::steady_clock::time_point*>(deadline));
    return db;
}

// Prepares the first statement of `sql` and binds `values` to its
// parameters; none when it does not prepare, holds no statement, or the
// number of values differs from its parameters.
Stmt prepare(sqlite3* db, const std::string& sql, const std::vector<SqlValue>& values)
{
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, nullptr) != SQLITE_OK) return nullptr;
    Stmt st(raw);
    if (!st) return nullptr;
    if (sqlite3_bind_parameter_count(st.get()) != static_cast<int>(values.size())) return nullptr;
    for (size_t i = 0; i < values.size(); ++i) {
        int at = static_cast<int>(i + 1);
        int rc = std::visit(
            [&](const auto& v) -> int {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, std::nullptr_t>)
                    return sqlite3_bind_null(st.get(), at);
                else if constexpr (std::is_same_v<T, int64_t>)
                    return sqlite3_bind_int64(st.get(), at, v);
                else if constexpr (std::is_same_v<T, double>)
                    return sqlite3_bind_double(st.get(), at, v);
                else if constexpr (std::is_same_v<T, std::string>)
                    return sqlite3_bind_text64(st.get(), at, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
                else
                    return sqlite3_bind_blob64(st.get(), at, v.bytes.data(), v.bytes.size(), SQLITE_TRANSIENT);
            },
            values[i]);
        if (rc != SQLITE_OK) return nullptr;
    }
    return st;
}

// One step of `st`, waiting out another connection's lock until `deadline`.
// sqlite's busy handler covers most waits, but not a lock order it takes for
// a deadlock (this statement holds a read lock another writer is waiting to
// see go): it then answers SQLITE_BUSY at once. A statement that failed so
// changed nothing, so it is reset and stepped again.
int step(sqlite3_stmt* st, std::chrono::steady_clock::time_point deadline)
{
    for (;;) {
        int rc = sqlite3_step(st);
        if (rc != SQLITE_BUSY || std::chrono::steady_clock::now() >= deadline) return rc;
        sqlite3_reset(st);
        std::this_thread::sleep_for(std::chrono::milliseconds(kSqliteRetryPauseMs));
    }
}

std::chrono::steady_clock::time_point busy_deadline()
{
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(kSqliteBusyWaitMs);
}

std::string utf8_text(const void* data, int bytes)
{
    if (!data || bytes <= 0) return {};
    // Invalid sequences become U+FFFD; the column keeps its place in the row.
    return QString::fromUtf8(static_cast<const char*>(data), bytes).toStdString();
}

std::string column_text(sqlite3_stmt* st, int col)
{
    switch (sqlite3_column_type(st, col)) {
    case SQLITE_INTEGER: {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(sqlite3_column_int64(st, col)));
        return buf;
    }
    case SQLITE_FLOAT: {
        double d = sqlite3_column_double(st, col);
        int n = std::snprintf(nullptr, 0, "%f", d);
        std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
        std::snprintf(out.data(), out.size() + 1, "%f", d);
        return out;
    }
    case SQLITE_TEXT: {
        const unsigned char* t = sqlite3_column_text(st, col);
        return utf8_text(t, sqlite3_column_bytes(st, col));
    }
    case SQLITE_BLOB: {
        const void* b = sqlite3_column_blob(st, col);
        return utf8_text(b, sqlite3_column_bytes(st, col));
    }
    default: return {};
    }
}

}  // namespace

std::string SQLiteManager::dataBasePath()
{
    std::lock_guard<std::mutex> lock(path_mutex());
    if (!path_override().empty()) return path_override();
    static const std::string path = Paths::Current()->AppData() + "/vynent.sqlite3";
    return path;
}

void SQLiteManager::setDataBasePathForTesting(std::string path)
{
    std::lock_guard<std::mutex> lock(path_mutex());
    path_override() = std::move(path);
}

bool SQLiteManager::execSql(const std::string& sql)
{
    return execSql(sql, {});
}

bool SQLiteManager::execSql(const std::string& sql, const std::vector<SqlValue>& values)
{
    const auto deadline = busy_deadline();
    Db db = open_db(&deadline);
    if (!db) return false;
    Stmt st = prepare(db.get(), sql, values);
    if (!st) return false;
    return step(st.get(), deadline) == SQLITE_DONE;
}

std::optional<SQLiteManager::Rows> SQLiteManager::querySql(const std::string& sql)
{
    return querySql(sql, {});
}

std::optional<SQLiteManager::Rows> SQLiteManager::querySql(const std::string& sql, const std::vector<SqlValue>& values)
{
    const auto deadline = busy_deadline();
    Db db = open_db(&deadline);
    if (!db) return std::nullopt;
    Stmt st = prepare(db.get(), sql, values);
    if (!st) return std::nullopt;
    Rows rows;
    // Only the first step may be tried again: later ones would repeat rows.
    int rc = step(st.get(), deadline);
    for (; rc == SQLITE_ROW; rc = sqlite3_step(st.get())) {
        int n = sqlite3_data_count(st.get());
        Row row;
        row.reserve(static_cast<size_t>(n));
        for (int c = 0; c < n; ++c) row.push_back(column_text(st.get(), c));
        rows.push_back(std::move(row));
    }
    return rows;
}

std::string SQLiteManager::stringWithDate(const QDateTime& date)
{
    if (!date.isValid()) return {};
    return date.toLocalTime().toString(QString::fromLatin1(kDateFormat)).toStdString();
}

QDateTime SQLiteManager::dateWithString(const std::string& text)
{
    if (text.empty()) return {};
    QDateTime d = QDateTime::fromString(QString::fromStdString(text), QString::fromLatin1(kDateFormat));
    if (!d.isValid()) return {};
    return d;
}
