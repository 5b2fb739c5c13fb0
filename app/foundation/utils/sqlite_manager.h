// The message database: one SQL statement per call, a connection of its own
// per call, results as rows of texts. Values from outside (message fields the
// server sent) go only through the bound forms; the plain-text forms are for
// the application's own fixed statements.
//
// The database lives in the user's data folder ($XDG_DATA_HOME/Razeduzo/,
// made 0700 on first use). A database another connection is writing is
// waited on for up to kSqliteBusyWaitMs before a call fails, so two writers
// both get their rows in.
#pragma once

#include <QDateTime>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

// How long a call waits for another connection's lock.
constexpr int kSqliteBusyWaitMs = 1000;

// A value bound to one "?" of a statement.
struct SqlBlob {
    std::string bytes;
};
using SqlValue = std::variant<std::nullptr_t, int64_t, double, std::string, SqlBlob>;

class SQLiteManager {
public:
    using Row = std::vector<std::string>;
    using Rows = std::vector<Row>;

    // The database file, fixed at the first call for the life of the process.
    static std::string dataBasePath();
    // Tests point the process at a database of their own (empty: the default).
    static void setDataBasePathForTesting(std::string path);

    // True only when the statement ran to its end: a statement that yields a
    // row, fails to open, prepare or run, or whose values do not match its
    // parameters gives false.
    static bool execSql(const std::string& sql);
    static bool execSql(const std::string& sql, const std::vector<SqlValue>& values);

    // Every row, each column as text (integers "%lld", reals "%f", NULL and
    // an empty blob "", bytes that are no UTF-8 as U+FFFD); an empty list
    // for no rows; none when the database or the statement cannot be opened
    // or prepared. A failure part-way gives the rows read so far.
    static std::optional<Rows> querySql(const std::string& sql);
    static std::optional<Rows> querySql(const std::string& sql, const std::vector<SqlValue>& values);

    // "yyyy-MM-dd HH:mm:ss" in local time; "" for an invalid date.
    static std::string stringWithDate(const QDateTime& date);
    // The date of such a text; an invalid date for an empty or unreadable text.
    static QDateTime dateWithString(const std::string& text);
};
