/*
 * Builds the message table's SQL from the model's field list and runs it through SQLiteManager.
 * The create, insert and select statements share one column order, which is also the order
 * RuzMessageModel::fromRow reads, so a stored row turns back into a record by position. Insert,
 * delete and mark-read each advance a process-wide counter after their statement, and generation()
 * hands it to readers that cache rows.
 */
#include "app/messaging/messages/ruz_message_db.h"

#include <atomic>
#include <charconv>

#include "app/foundation/logger/logger_protocol.h"
#include "app/foundation/utils/sqlite_manager.h"

namespace {

// Level 0 goes out as debug and other levels as info; without a logger the line is dropped.
void MessageDBLog(int level, const std::string& line)
{
    auto l = Logger::logger();
    if (!l) return;
    if (level == 0) l->logDebug("[RuzMessageDB] " + line);
    else l->logInfo("[RuzMessageDB] " + line);
}

// The fields after msgid, joined by commas: the column list of create and insert.
std::string MessageColumnList()
{
    std::string out;
    // Starts at 1 because each statement writes msgid itself: it has its own type in create and a
    // NULL in insert. The names carry no type, so SQLite keeps the bound text unconverted.
    for (size_t i = 1; i < RuzMessageModel::kFieldCount; ++i) {
        if (i > 1) out += ",";
        out += RuzMessageModel::fieldNames()[i];
    }
    return out;
}

std::atomic<uint64_t>& MessageDBGeneration()
{
    static std::atomic<uint64_t> g{0};
    return g;
}

// The release half pairs with the acquire load in generation(): a thread that sees the new count
// also sees what was written before it.
void MessageDBChanged() { MessageDBGeneration().fetch_add(1, std::memory_order_acq_rel); }

const std::string& MessageSelectSql()
{
    static const std::string sql = std::string("SELECT msgid,") + MessageColumnList() + " FROM " +
                                   RuzSQLiteMessageDB::kTableName + " WHERE member = ? ORDER BY msgid ASC";
    return sql;
}

}  // namespace

const std::string& RuzSQLiteMessageDB::createSql()
{
    static const std::string sql = std::string("CREATE TABLE IF NOT EXISTS ") + kTableName +
                                   " (msgid INTEGER PRIMARY KEY AUTOINCREMENT," + MessageColumnList() + ")";
    return sql;
}

const std::string& RuzSQLiteMessageDB::insertSql()
{
    // With twelve fields this gives eleven ",?" after NULL, twelve values for twelve columns. NULL
    // in an INTEGER PRIMARY KEY makes SQLite choose the id.
    static const std::string sql = [] {
        std::string marks;
        for (size_t i = 1; i < RuzMessageModel::kFieldCount; ++i) marks += ",?";
        return std::string("INSERT INTO ") + kTableName + " (msgid," + MessageColumnList() + ") VALUES (NULL" + marks + ")";
    }();
    return sql;
}

uint64_t RuzSQLiteMessageDB::generation() { return MessageDBGeneration().load(std::memory_order_acquire); }

void RuzSQLiteMessageDB::createMessageTable()
{
    // A table that already exists also counts as success and keeps the columns it has.
    const bool ok = SQLiteManager::execSql(createSql());
    MessageDBLog(1, std::string(ok ? "table ready: " : "table not created: ") + kTableName);
}

std::optional<RuzMessageModel> RuzSQLiteMessageDB::insertMessageModel(const RuzMessageModel& model)
{
    // The row as a query reads it back: msgid first, then each field or "".
    std::vector<std::string> row{std::string()};
    std::vector<SqlValue> values;
    values.reserve(RuzMessageModel::kFieldCount - 1);
    for (size_t i = 1; i < RuzMessageModel::kFieldCount; ++i) {
        const auto& f = model.field(i);
        // An absent field and an empty one both become "", so the returned record has the field
        // present but empty.
        row.push_back(f ? *f : std::string());
        values.emplace_back(row.back());
    }
    // The statement answers the msgid it gave the row.
    static const std::string sql = insertSql() + " RETURNING msgid";
    auto ids = SQLiteManager::querySql(sql, values);
    MessageDBChanged();
    // Success needs exactly one row of one non-empty value; anything else leaves no id to put in
    // row[0].
    const bool ok = ids && ids->size() == 1 && ids->front().size() == 1 && !ids->front().front().empty();
    MessageDBLog(0, std::string(ok ? "inserted " : "insert failed ") + model.describe());
    if (!ok) return std::nullopt;
    row[0] = ids->front().front();
    return RuzMessageModel::fromRow(row);
}

std::optional<std::vector<RuzMessageModel>> RuzSQLiteMessageDB::queryMessageWithVpnId(const std::string& vpnId)
{
    if (vpnId.empty()) return std::nullopt;
    MessageDBLog(0, "query vpnId=" + vpnId);
    auto rows = SQLiteManager::querySql(MessageSelectSql(), {SqlValue(vpnId)});
    if (!rows || rows->empty()) return std::nullopt;
    std::vector<RuzMessageModel> out;
    out.reserve(rows->size());
    for (const auto& row : *rows)
        if (auto m = RuzMessageModel::fromRow(row)) out.push_back(std::move(*m));
    if (out.empty()) return std::nullopt;
    MessageDBLog(0, "query vpnId=" + vpnId + " found " + std::to_string(out.size()));
    return out;
}

void RuzSQLiteMessageDB::deleteMessageWithVpnId(const std::string& vpnId)
{
    // A message without a member is stored with "", so an empty id would otherwise delete all such
    // rows.
    if (vpnId.empty()) return;
    static const std::string sql = std::string("DELETE FROM ") + kTableName + " WHERE member = ?";
    SQLiteManager::execSql(sql, {SqlValue(vpnId)});
    MessageDBChanged();
    MessageDBLog(1, "deleted the messages of vpnId=" + vpnId);
}

void RuzSQLiteMessageDB::markRead(const std::string& msgid)
{
    int64_t id = 0;
    const auto [end, ec] = std::from_chars(msgid.data(), msgid.data() + msgid.size(), id);
    // The whole text must be one int64: "12a" stops early, "" and " 12" do not parse, and a number
    // out of range sets an error.
    if (ec != std::errc() || end != msgid.data() + msgid.size()) return;
    MessageDBLog(0, "mark read msgid=" + msgid);
    static const std::string sql = std::string("UPDATE ") + kTableName + " SET isread = '1' WHERE msgid = ?";
    SQLiteManager::execSql(sql, {SqlValue(id)});
    MessageDBChanged();
}
