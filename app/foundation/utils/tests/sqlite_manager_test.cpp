/*
 * Runs SQLiteManager's static calls against a real database file in a folder of its own for each
 * test. execSql reports whether a statement ran to its end, and querySql returns rows of texts or
 * nullopt on failure. The database path is shared by the whole process, so the fixture sets it
 * before each test and takes it back afterwards. The tests without the fixture cover date texts
 * and the default location.
 */
#include "app/foundation/utils/sqlite_manager.h"

#include <gtest/gtest.h>

#include "app/foundation/platform/paths.h"
#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

namespace fs = std::filesystem;

class SQLiteManagerTest : public ::testing::Test {
protected:
    // Only the path is set. The folders stay missing on purpose, so that the first statement has
    // to create them; removing dir_ first clears leftovers of a run that had the same process id.
    void SetUp() override
    {
        dir_ = fs::temp_directory_path() / ("sqlite_mgr_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        db_ = (dir_ / "sub" / "vynent.sqlite3").string();
        SQLiteManager::setDataBasePathForTesting(db_);
    }
    void TearDown() override
    {
        // The path belongs to the class and not to this object, so leaving it set would carry this
        // folder into later tests.
        SQLiteManager::setDataBasePathForTesting("");
        fs::remove_all(dir_);
    }
    fs::path dir_;
    std::string db_;
};

TEST_F(SQLiteManagerTest, StatementsAndRowTexts)
{
    ASSERT_TRUE(SQLiteManager::execSql("CREATE TABLE m (id INTEGER, v REAL, t TEXT, b BLOB, n)"));
    struct stat st {};
    ASSERT_EQ(::stat((dir_ / "sub").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);  // the folder was made on demand, private

    // A query that finds nothing succeeds with an empty list; nullopt is kept for failure.
    auto none = SQLiteManager::querySql("SELECT * FROM m");
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());

    ASSERT_TRUE(SQLiteManager::execSql("INSERT INTO m VALUES (-42, 1.5, 'abc', x'6869', NULL)"));
    EXPECT_FALSE(SQLiteManager::execSql("SELECT * FROM m"));  // yields a row, not "done"
    EXPECT_FALSE(SQLiteManager::execSql("INSERT INTO nowhere VALUES (1)"));
    EXPECT_FALSE(SQLiteManager::execSql("NOT SQL"));
    EXPECT_FALSE(SQLiteManager::execSql(""));

    auto rows = SQLiteManager::querySql("SELECT * FROM m");
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 1u);
    // Every value arrives as text: reals with six decimals, blob bytes as characters, and NULL as
    // an empty string, which a caller cannot tell from real empty text.
    EXPECT_EQ((*rows)[0], (SQLiteManager::Row{"-42", "1.500000", "abc", "hi", ""}));
    EXPECT_EQ(SQLiteManager::querySql("SELECT * FROM nowhere"), std::nullopt);
    // Only the first statement of the text runs.
    EXPECT_TRUE(SQLiteManager::execSql("INSERT INTO m (id) VALUES (1); DROP TABLE m"));
    // Two rows, -42 and 1, show that the insert ran and the DROP after it did not.
    EXPECT_EQ(SQLiteManager::querySql("SELECT count(*) FROM m")->at(0).at(0), "2");
}

TEST_F(SQLiteManagerTest, BoundValuesComeBackVerbatim)
{
    ASSERT_TRUE(SQLiteManager::execSql("CREATE TABLE m (id INTEGER, body TEXT, v REAL, b BLOB, n)"));
    // Pasted into the statement, the quote would end the literal and the rest would run as SQL.
    // Bound, it is only data.
    const std::string hostile = "O'Brien'); DROP TABLE m; --";
    // The blob is built with an explicit length, since its first byte is zero and would otherwise
    // end it.
    ASSERT_TRUE(SQLiteManager::execSql("INSERT INTO m VALUES (?, ?, ?, ?, ?)",
                                       {int64_t{7}, hostile, 2.25, SqlBlob{std::string("\0\x01", 2)}, nullptr}));
    auto rows = SQLiteManager::querySql("SELECT body, id, v, n FROM m WHERE body = ?", {hostile});
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 1u);
    // Values follow the order of the SELECT, not that of the table.
    EXPECT_EQ((*rows)[0], (SQLiteManager::Row{hostile, "7", "2.250000", ""}));
    EXPECT_EQ(SQLiteManager::querySql("SELECT count(*) FROM m")->at(0).at(0), "1");  // table intact

    // A count of values that does not fit the statement is refused.
    EXPECT_FALSE(SQLiteManager::execSql("INSERT INTO m (id) VALUES (?)", {}));
    EXPECT_FALSE(SQLiteManager::execSql("INSERT INTO m (id) VALUES (?)", {int64_t{1}, int64_t{2}}));
    // SQLite itself treats an unbound placeholder as NULL and would return no rows; here the
    // mismatch is reported as a failure.
    EXPECT_EQ(SQLiteManager::querySql("SELECT * FROM m WHERE id = ?"), std::nullopt);
}

TEST_F(SQLiteManagerTest, BytesThatAreNoUtf8AndEmptyBlobs)
{
    ASSERT_TRUE(SQLiteManager::execSql("CREATE TABLE m (a, b, c)"));
    ASSERT_TRUE(SQLiteManager::execSql("INSERT INTO m VALUES (?, ?, ?)",
                                       {SqlBlob{"ok\xff"}, SqlBlob{""}, std::string("t\xc3")}));
    auto rows = SQLiteManager::querySql("SELECT a, b, c FROM m");
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->at(0).size(), 3u);
    // The stray byte is replaced when read, so a row holds valid UTF-8 for blobs and texts alike.
    EXPECT_EQ(rows->at(0)[0], "ok\xef\xbf\xbd");  // U+FFFD
    // SQLite hands out a null pointer for a blob of length zero, which has to become an empty
    // string.
    EXPECT_EQ(rows->at(0)[1], "");
    EXPECT_EQ(rows->at(0)[2], "t\xef\xbf\xbd");
}

TEST_F(SQLiteManagerTest, WriteBehindAnotherConnectionsLockWaits)
{
    ASSERT_TRUE(SQLiteManager::execSql("CREATE TABLE m (id INTEGER)"));
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(db_.c_str(), &other), SQLITE_OK);
    // EXCLUSIVE takes the lock at once, so it is already held when execSql starts.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE; INSERT INTO m VALUES (1);", nullptr, nullptr, nullptr), SQLITE_OK);
    std::thread release([other] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
    });
    auto start = std::chrono::steady_clock::now();
    bool ok = SQLiteManager::execSql("INSERT INTO m VALUES (?)", {int64_t{2}});
    auto waited = std::chrono::steady_clock::now() - start;
    // The thread still uses the other connection, so it must finish before that is closed.
    release.join();
    sqlite3_close(other);
    EXPECT_TRUE(ok);
    // The thread's 200 ms may begin before the measurement does, so the bound is set lower.
    EXPECT_GE(waited, std::chrono::milliseconds(150));
    EXPECT_EQ(SQLiteManager::querySql("SELECT count(*) FROM m")->at(0).at(0), "2");
}

TEST_F(SQLiteManagerTest, UnopenableDatabase)
{
    // A regular file where the folder should be.
    fs::create_directories(dir_);
    { std::ofstream(dir_ / "sub") << "x"; }
    // The parent folder cannot be made because a file has its name. Even SELECT 1, which needs no
    // table, fails without a database.
    EXPECT_FALSE(SQLiteManager::execSql("CREATE TABLE m (id)"));
    EXPECT_EQ(SQLiteManager::querySql("SELECT 1"), std::nullopt);
}

TEST(SQLiteManagerDates, TextsBothWays)
{
    // The text holds no time zone, so both directions have to work in local time for the values to
    // match.
    QDateTime d(QDate(2026, 3, 4), QTime(5, 6, 7), Qt::LocalTime);
    EXPECT_EQ(SQLiteManager::stringWithDate(d), "2026-03-04 05:06:07");
    EXPECT_EQ(SQLiteManager::stringWithDate(QDateTime()), "");
    EXPECT_EQ(SQLiteManager::dateWithString("2026-03-04 05:06:07"), d);
    EXPECT_FALSE(SQLiteManager::dateWithString("").isValid());
    EXPECT_FALSE(SQLiteManager::dateWithString("yesterday").isValid());
    // Month 13 is refused, not carried over into the next year.
    EXPECT_FALSE(SQLiteManager::dateWithString("2026-13-04 05:06:07").isValid());
}

TEST(SQLiteManagerPath, DefaultIsInTheUsersDataFolder)
{
    std::string p = SQLiteManager::dataBasePath();
    EXPECT_EQ(p.front(), '/');
    EXPECT_NE(p.find("/Razeduzo/vynent.sqlite3"), std::string::npos) << p;

    // $XDG_DATA_HOME when it is absolute, else ~/.local/share.
    struct Case {
        // Null stands for a variable that is not set, as getenv reports it.
        const char* data_home;
        const char* folder;
    } cases[] = {{"/srv/data", "/srv/data/Razeduzo"},
                 {nullptr, "/home/u/.local/share/Razeduzo"},
                 {"", "/home/u/.local/share/Razeduzo"},
                 {"relative/data", "/home/u/.local/share/Razeduzo"}};
    for (const auto& c : cases) {
        // The lookup is passed in, so the cases need no change to the real environment.
        XdgPaths paths([&](const char* name) -> const char* {
            std::string n = name;
            if (n == "HOME") return "/home/u";
            if (n == "XDG_DATA_HOME") return c.data_home;
            return nullptr;
        });
        // A null pointer must not be streamed as text, hence the substitute.
        EXPECT_EQ(paths.AppData(), c.folder) << (c.data_home ? c.data_home : "(unset)");
    }
}

}  // namespace
