/*
 * Runs pushes through the message table and back: initWithDictionary turns each push into a
 * record, insertMessageModel files it, and queryMessageWithVpnId returns one network's records in
 * the order they were filed. The raw rows from env.allRows are checked beside the records, so a
 * row the query leaves out is still seen. The table tests share a fixture that is built anew for
 * each test, which is why they can expect msgids counted from 1. The two record tests at the end
 * need no database: they check only how text and rows are converted.
 */
#include <gtest/gtest.h>

#include <QString>

#include "app/foundation/tests/app_scene.h"
#include "app/messaging/messages/tests/message_test_env.h"

namespace {

using messagetest::MessageEnv;
using messagetest::Push;

class MessageTable : public testing::Test {
protected:
    // Declaration order matters: env is built on scene, so scene must come first and be destroyed
    // last.
    AppScene scene;
    MessageEnv<AppScene> env{scene};
    RuzSQLiteMessageDB db;
};

TEST_F(MessageTable, HoldsTheTwelveColumnsInRecordOrder)
{
    auto cols = SQLiteManager::querySql(std::string("PRAGMA table_info(") + RuzSQLiteMessageDB::kTableName + ")");
    ASSERT_TRUE(cols);
    ASSERT_EQ(cols->size(), RuzMessageModel::kFieldCount);
    for (size_t i = 0; i < cols->size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ((*cols)[i][1], RuzMessageModel::fieldNames()[i]);
        // A column declared without a type has no conversion in SQLite, so text such as "0" stays
        // text.
        EXPECT_EQ((*cols)[i][2], i == 0 ? "INTEGER" : "");  // declared type
        EXPECT_EQ((*cols)[i][5], i == 0 ? "1" : "0");       // primary key
    }
    // AUTOINCREMENT does not show in table_info, only in the CREATE text kept by sqlite_master.
    // With it, SQLite does not hand the id of a deleted row to a later one.
    auto sql = SQLiteManager::querySql("SELECT sql FROM sqlite_master WHERE name = ?",
                                       {SqlValue(std::string(RuzSQLiteMessageDB::kTableName))});
    ASSERT_TRUE(sql && sql->size() == 1);
    EXPECT_NE((*sql)[0][0].find("AUTOINCREMENT"), std::string::npos);
    // A second creation keeps the rows.
    db.insertMessageModel(RuzMessageModel::initWithDictionary(Push("alice-vpn", "kept")));
    db.createMessageTable();
    EXPECT_EQ(env.allRows().size(), 1u);
}

TEST_F(MessageTable, PushesAreStoredAndReadBackAsSent)
{
    // Quotes, a semicolon and a comment marker would change the statement if values were pasted
    // into its text.
    const std::string nasty = "it's \"quoted\"; DROP TABLE message2025611; --";
    struct Case {
        const char* name;
        Json::Value extra;
        std::string title, isread;
        bool read;
    };
    Json::Value nonNumericId(Json::objectValue);
    nonNumericId["msgid"] = "abc";
    Json::Value readNumber(Json::objectValue);
    readNumber["isread"] = 1;
    Json::Value readBool(Json::objectValue);
    readBool["isread"] = true;
    Json::Value readZero(Json::objectValue);
    readZero["isread"] = "0";
    Json::Value odd(Json::objectValue);
    // Kinds other than text: the array and the null are read back as empty strings, while the
    // number 2.5 becomes "2.5".
    odd["url"] = Json::Value(Json::arrayValue);
    odd["btntext"] = Json::Value();
    odd["unknown"] = "ignored";
    odd["renewurl"] = 2.5;
    const std::vector<Case> cases = {
        {"msgid abc", nonNumericId, "first", "", false},
        {"quotes", Json::Value(), nasty, "", false},
        {"isread 1", readNumber, "third", "1", true},
        {"isread true", readBool, "fourth", "1", true},
        {"isread 0", readZero, "fifth", "0", false},
        {"odd kinds", odd, "sixth", "", false},
        {"not UTF-8", Json::Value(), "bad \xd5 byte", "", false},
    };
    for (const auto& c : cases) {
        Json::Value push = Push("alice-vpn", c.title, c.extra);
        // The member is left alone, or the query for alice-vpn would miss this row.
        if (std::string(c.name) == "quotes")
            for (const char* f : {"action", "messageid", "content", "url", "date", "btntext", "renewurl"}) push[f] = nasty;
        db.insertMessageModel(RuzMessageModel::initWithDictionary(push));
    }
    auto list = db.queryMessageWithVpnId("alice-vpn");
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const RuzMessageModel& m = (*list)[i];
        // The table numbers the rows itself: the first case pushed msgid "abc" and still reads
        // back as "1".
        EXPECT_EQ(m.msgid, std::to_string(i + 1));
        // QString replaces bytes that are not UTF-8 with U+FFFD and leaves valid text as it is, so
        // one comparison serves all the cases.
        EXPECT_EQ(m.title, QString::fromStdString(cases[i].title).toStdString());
        EXPECT_EQ(m.isread(), cases[i].isread);
        EXPECT_EQ(m.isRead(), cases[i].read);
        EXPECT_EQ(m.type, "1");
    }
    const RuzMessageModel& q = (*list)[1];
    for (auto* f : {&q.action, &q.messageid, &q.content, &q.url, &q.date, &q.btntext, &q.renewurl}) EXPECT_EQ(*f, nasty);
    EXPECT_EQ((*list)[5].url, "");
    EXPECT_EQ((*list)[5].btntext, "");
    EXPECT_EQ((*list)[5].renewurl, "2.5");
    EXPECT_EQ((*list)[6].title, "bad \uFFFD byte");
    EXPECT_EQ(env.allRows().size(), cases.size());  // the table survived the quotes
}

TEST_F(MessageTable, EmptyIdsTouchNothingAndNoRowsIsAbsent)
{
    EXPECT_FALSE(db.queryMessageWithVpnId("alice-vpn"));
    db.insertMessageModel(RuzMessageModel::initWithDictionary(Push("", "no member")));
    db.insertMessageModel(RuzMessageModel::initWithDictionary(Push("bob-vpn", "bob's")));
    ASSERT_EQ(env.allRows().size(), 2u);
    EXPECT_EQ(env.allRows()[0][3], "");
    // A row with an empty member exists by now, yet an empty id does not match it, and the result
    // is absent rather than an empty list.
    EXPECT_FALSE(db.queryMessageWithVpnId(""));
    EXPECT_FALSE(db.queryMessageWithVpnId("alice-vpn"));
    db.deleteMessageWithVpnId("");
    db.deleteMessageWithVpnId("alice-vpn");
    EXPECT_EQ(env.allRows().size(), 2u);
    db.deleteMessageWithVpnId("bob-vpn");
    ASSERT_EQ(env.allRows().size(), 1u);
    EXPECT_EQ(env.allRows()[0][5], "no member");
}

TEST_F(MessageTable, ReadMarksTheRowAndLeavesTheRecord)
{
    db.insertMessageModel(RuzMessageModel::initWithDictionary(Push("alice-vpn", "one")));
    db.insertMessageModel(RuzMessageModel::initWithDictionary(Push("alice-vpn", "two")));
    auto list = db.queryMessageWithVpnId("alice-vpn");
    ASSERT_TRUE(list && list->size() == 2);
    // A const copy: read() updates the row through the msgid and leaves the record's own flag
    // unchanged.
    const RuzMessageModel first = (*list)[0];
    first.read();
    EXPECT_FALSE(first.isRead());
    first.read();  // still unread to itself: the update runs again, harmlessly
    auto again = db.queryMessageWithVpnId("alice-vpn");
    EXPECT_TRUE((*again)[0].isRead());
    EXPECT_FALSE((*again)[1].isRead());

    // A record that already counts as read runs no statement, whatever its row says.
    Json::Value fake(Json::objectValue);
    // The id of the second row, which is still unread, so an update run by mistake would show.
    fake["msgid"] = (*list)[1].msgid.value();
    fake["isread"] = "1";
    RuzMessageModel::initWithDictionary(fake).read();
    EXPECT_FALSE(db.queryMessageWithVpnId("alice-vpn")->at(1).isRead());
    // No msgid, or one that is no integer: nothing.
    RuzMessageModel().read();
    Json::Value text(Json::objectValue);
    // Starts with the id of the unread row: parsing only the leading digits would mark that row,
    // so the whole text has to be an integer.
    text["msgid"] = "2 OR 1=1";
    RuzMessageModel::initWithDictionary(text).read();
    EXPECT_FALSE(db.queryMessageWithVpnId("alice-vpn")->at(1).isRead());
}

TEST(MessageRecord, ReadsIsreadByTheStringToBooleanRule)
{
    // The cases fit one rule: skip blanks, a sign and zeros, then look at the next character,
    // where y, t or a digit from 1 to 9 means true. So "00t" is true, and " \t0x1" is false
    // because x follows the zero.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"", false},     {"0", false},    {"1", true},     {"  1", true}, {"+7", true},  {"-0009", true},
        {"000", false},  {"Yes", true},   {"y", true},     {"true", true}, {"T", true},   {"false", false},
        {"no", false},   {" \t0x1", false}, {"abc", false}, {"-", false},  {"00t", true},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(RuzStringBoolValue(text), want) << "'" << text << "'";
}

TEST(MessageRecord, FromARowNeedsTwelveColumns)
{
    // One column short gives no record; a thirteenth, as below, is ignored.
    EXPECT_FALSE(RuzMessageModel::fromRow(std::vector<std::string>(11, "x")));
    auto m = RuzMessageModel::fromRow({"5", "message", "1", "v", "m", "t", "c", "u", "1", "d", "b", "r", "extra"});
    ASSERT_TRUE(m);
    EXPECT_EQ(m->msgid, "5");
    EXPECT_EQ(m->renewurl, "r");
    EXPECT_TRUE(m->isRead());
    EXPECT_TRUE(RuzMessageModel::initWithDictionary(Json::Value("not an object")).toJson().empty());
}

}  // namespace
