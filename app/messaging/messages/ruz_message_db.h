// The message table "message2025611" in the user's message database: one row
// per pushed message, filed under its network's VPN id. Every statement is
// fixed text; every value reaches it bound, never pasted in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/messaging/messages/ruz_message_model.h"
#include "app/shell/neighbours/messaging_neighbours.h"

class RuzSQLiteMessageDB final : public RuzMessageDB {
public:
    static constexpr const char* kTableName = "message2025611";

    // Creates the table when it does not exist yet.
    void createMessageTable() override;
    // One row; the database assigns msgid (the record's own is not stored),
    // absent fields are stored as "". Answers the row as stored (as a query
    // would read it back), none when the insert failed.
    std::optional<RuzMessageModel> insertMessageModel(const RuzMessageModel& model);
    // The network's rows in insertion order; none for an empty id, a failed
    // query or no row (never an empty list).
    std::optional<std::vector<RuzMessageModel>> queryMessageWithVpnId(const std::string& vpnId);
    // Deletes the network's rows (an empty id does nothing).
    void deleteMessageWithVpnId(const std::string& vpnId);
    // Sets isread to "1" in the row of `msgid` (bound as an integer; a text
    // that is no integer marks nothing).
    void markRead(const std::string& msgid);

    // Counts the changes made through this class in this process (insert,
    // delete, mark read, whether or not they changed a row): a reader that
    // keeps rows in memory knows them current while the count is the one it
    // read them at.
    static uint64_t generation();

    // The statements, for the tests that read them.
    static const std::string& createSql();
    static const std::string& insertSql();
};
