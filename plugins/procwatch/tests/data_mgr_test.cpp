/*
 * Pins the exact JSON text of the plug-in's messages and the rules by which the queue hands them
 * to readers. Whole strings are compared, so the order of the keys counts as much as their values.
 * The log and queue tests each use a DataMgr of their own and read back through waitForData or
 * queue.fetch, where the length goes in as the buffer's capacity and comes back as the message's
 * size.
 */
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "plugins/procwatch/data_mgr.h"
#include "plugins/procwatch/plugin_messages.h"
#include "plugins/procwatch/tests/plugin_test_support.h"

namespace {

using namespace procwatch;
using namespace procwatch_test;

// The two process forms order their keys differently: a list entry has procId second and action
// last, a change has action second and procId last. Comparing parsed documents would not notice a
// swap.
TEST(PluginMessages, TheThreeFormsExactly)
{
    processItemWrap a{"sleep", "/usr/bin/sleep", 77, 1};
    processItemWrap b{"kthreadd", "", 2, 1};
    EXPECT_EQ(ProcessListMessage({&b, &a}),
              R"({"type":"reportProcessChange","body":[{"procName":"kthreadd","procId":2,"imagePath":"","action":"start"},)"
              R"({"procName":"sleep","procId":77,"imagePath":"/usr/bin/sleep","action":"start"}]})");
    // An empty snapshot is still a complete message with an empty body.
    EXPECT_EQ(ProcessListMessage({}), R"({"type":"reportProcessChange","body":[]})");
    EXPECT_EQ(ProcessChangeMessage(a),
              R"({"type":"reportProcessChange","body":[{"procName":"sleep","action":"start","imagePath":"/usr/bin/sleep","procId":77}]})");
    a.action = 0;
    EXPECT_EQ(ProcessChangeMessage(a),
              R"({"type":"reportProcessChange","body":[{"procName":"sleep","action":"exit","imagePath":"/usr/bin/sleep","procId":77}]})");
    EXPECT_EQ(PluginLogMessage(1, "[process:refreshCurrProcess]get current process List, count 3"),
              R"({"type":"pluginLog","body":{"logLevel":1,"logContent":"[process:refreshCurrProcess]get current process List, count 3"}})");
}

TEST(PluginMessages, BytesBecomeValidJson)
{
    struct Case {
        std::string name;
        std::string json;  // what "procName" holds, as written
    };
    // Bytes that are not valid UTF-8 turn into U+FFFD, written EF BF BD. The overlong pair C0 AF
    // gives two of them and the three surrogate bytes give three, one for each byte, while a lone
    // C3 gives one.
    const Case cases[] = {
        {"a\"b\\c", R"(a\"b\\c)"},
        {"tab\tnl\n", R"(tab\tnl\n)"},
        {std::string("x\x01y"), R"(x\u0001y)"},
        {"/usr/bin/é", "/usr/bin/é"},  // multi-byte UTF-8 and "/" pass unchanged
        {"bad\xFFname", "bad\xEF\xBF\xBDname"},
        {"\xC3", "\xEF\xBF\xBD"},             // cut sequence
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
    };
    for (const Case& c : cases) {
        processItemWrap item{c.name, "", 1, 1};
        EXPECT_EQ(ProcessChangeMessage(item),
                  R"({"type":"reportProcessChange","body":[{"procName":")" + c.json + R"(","action":"start","imagePath":"","procId":1}]})")
            << c.name;
    }
}

TEST(PluginMessages, LogTextIsCutAtAWholeCharacter)
{
    DataMgr mgr;
    const std::string head = R"({"type":"pluginLog","body":{"logLevel":1,"logContent":")";
    // Each call takes the next message from the queue, so the calls must follow the order of the
    // logs; i only labels a failure. The 3 cut from the end are the closing quote and two braces.
    auto content = [&](size_t i) {
        char buf[4096];
        int len = sizeof buf;
        EXPECT_EQ(mgr.queue.fetch(buf, &len), kDataCopied) << i;
        std::string m(buf, static_cast<size_t>(len));
        return m.substr(head.size(), m.size() - head.size() - 3);
    };
    // The text is limited to 1022 bytes.
    mgr.log(kLogInfo, "%s", std::string(2000, 'a').c_str());
    EXPECT_EQ(content(0), std::string(1022, 'a'));
    // 1021 bytes and a two-byte character: the character does not fit and goes whole.
    mgr.log(kLogInfo, "%s%s", std::string(1021, 'b').c_str(), "é");
    EXPECT_EQ(content(1), std::string(1021, 'b'));
    // 1020 + 2 = 1022 bytes fit exactly, so the cut does not remove a character that ends on the
    // limit.
    mgr.log(kLogInfo, "%s%s", std::string(1020, 'c').c_str(), "é");
    EXPECT_EQ(content(2), std::string(1020, 'c') + "é");
    mgr.log(kLogWarning, "count %d", 7);
    char buf[256];
    int len = sizeof buf;
    ASSERT_EQ(mgr.queue.fetch(buf, &len), kDataCopied);
    EXPECT_EQ(std::string(buf, static_cast<size_t>(len)), R"({"type":"pluginLog","body":{"logLevel":2,"logContent":"count 7"}})");
}

TEST(PluginQueue, TooSmallThenExactlyTheBytes)
{
    DataMgr mgr;
    const std::string m = R"({"type":"pluginLog","body":{"logLevel":1,"logContent":"x"}})";
    mgr.push(m);
    // Eight spare bytes filled with '#' reveal a write past the message.
    std::vector<char> buf(m.size() + 8, '#');
    // One byte short: the needed size comes back and the message stays queued for the second try.
    int len = static_cast<int>(m.size()) - 1;
    EXPECT_EQ(mgr.waitForData(buf.data(), &len), kDataTooLong);
    EXPECT_EQ(len, static_cast<int>(m.size()));
    EXPECT_EQ(buf[0], '#');  // nothing copied
    len = static_cast<int>(m.size());
    EXPECT_EQ(mgr.waitForData(buf.data(), &len), kDataCopied);
    EXPECT_EQ(len, static_cast<int>(m.size()));
    EXPECT_EQ(std::string(buf.data(), m.size()), m);
    EXPECT_EQ(buf[m.size()], '#');  // no terminating zero
    EXPECT_EQ(mgr.queue.size(), 0u);
}

TEST(PluginQueue, NullAndNegativeArguments)
{
    DataMgr mgr;
    mgr.push("{\"m\":1}");
    // Without a length there is nowhere to report a size, so the answer is kDataStopped although
    // the manager is not stopped.
    EXPECT_EQ(mgr.waitForData(nullptr, nullptr), kDataStopped);
    char buf[64];
    EXPECT_EQ(mgr.waitForData(buf, nullptr), kDataStopped);
    int len = 64;
    EXPECT_EQ(mgr.waitForData(nullptr, &len), kDataTooLong);  // no buffer: capacity 0
    EXPECT_EQ(len, 7);
    // A negative capacity must count as too small, not turn into a huge unsigned size.
    len = -5;
    EXPECT_EQ(mgr.waitForData(buf, &len), kDataTooLong);
    EXPECT_EQ(len, 7);
    EXPECT_EQ(mgr.queue.size(), 1u);  // still there
}

TEST(PluginQueue, StopAnswersAtOnceAndResetDiscards)
{
    DataMgr mgr;
    mgr.push("{}");
    mgr.stop();
    char buf[16];
    int len = sizeof buf;
    // Stop takes precedence over a waiting message, which stays queued until reset discards it.
    EXPECT_EQ(mgr.waitForData(buf, &len), kDataStopped);
    EXPECT_EQ(mgr.queue.size(), 1u);
    mgr.reset();
    EXPECT_EQ(mgr.queue.size(), 0u);
    EXPECT_FALSE(mgr.stopped);
}

TEST(PluginQueue, TwoReadersGetDifferentMessagesAndBothEndOnStop)
{
    DataMgr mgr;
    std::mutex mu;
    std::vector<std::string> got[2];
    int ended = 0;
    auto reader = [&](int who) {
        char buf[64];
        for (;;) {
            int len = sizeof buf;
            int r = mgr.waitForData(buf, &len);
            // Locked only after the wait returns; a reader that waited with mu held would keep the
            // other from recording its message.
            std::lock_guard<std::mutex> l(mu);
            if (r != kDataCopied) {
                ++ended;
                return;
            }
            got[who].emplace_back(buf, static_cast<size_t>(len));
        }
    };
    std::thread a(reader, 0), b(reader, 1);
    constexpr int kCount = 400;
    for (int i = 0; i < kCount; ++i) mgr.push("{\"n\":" + std::to_string(i) + "}");
    // All messages must be read before stop, since a stopped manager no longer hands out what is
    // queued.
    ASSERT_TRUE(Eventually([&] {
        std::lock_guard<std::mutex> l(mu);
        return got[0].size() + got[1].size() == kCount;
    }));
    mgr.stop();
    a.join();
    b.join();
    EXPECT_EQ(ended, 2);
    std::set<std::string> all(got[0].begin(), got[0].end());
    all.insert(got[1].begin(), got[1].end());
    // The count above was 400, so 400 distinct texts mean that no message was delivered twice.
    EXPECT_EQ(all.size(), static_cast<size_t>(kCount));  // none twice, none lost
}

TEST(PluginQueue, AFullQueueDropsTheOldestChangesAndSaysSo)
{
    // Room for 8, with 2 + 20 = 22 pushed, so 14 must go. The two pushed with true stay, and c 0
    // to c 13 are dropped, leaving c 14 to c 19.
    DataMgr mgr(8);
    mgr.push("{\"first\":1}", true);
    mgr.push("{\"second\":2}", true);
    for (int i = 0; i < 20; ++i) mgr.push("{\"c\":" + std::to_string(i) + "}");
    EXPECT_EQ(mgr.queue.size(), 8u);
    std::vector<std::string> out;
    char buf[256];
    for (int i = 0; i < 20; ++i) {
        int len = sizeof buf;
        if (mgr.queue.fetch(buf, &len) != kDataCopied) break;
        out.emplace_back(buf, static_cast<size_t>(len));
    }
    // One more than the size of 8 seen above: the notice of the loss comes out as well, in the
    // place of the dropped messages.
    ASSERT_EQ(out.size(), 9u);
    EXPECT_EQ(out[0], "{\"first\":1}");
    EXPECT_EQ(out[1], "{\"second\":2}");
    EXPECT_EQ(out[2],
              R"({"type":"pluginLog","body":{"logLevel":2,"logContent":"[DataMgr:insert]the host reads too slowly, 14 oldest messages dropped"}})");
    EXPECT_EQ(out[3], "{\"c\":14}");
    EXPECT_EQ(out[8], "{\"c\":19}");
}

}  // namespace
