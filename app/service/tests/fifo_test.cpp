// The named-pipe channel between two channel objects of this process (a main
// and a child end) in a private folder: round trips, empty data, large
// payloads, resynchronisation after junk, the payload limit, writes before
// the peer is there, and the files' modes.
#include "app/service/fifo/fifo_mgr.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <thread>

#include "app/service/tests/service_test_env.h"

namespace {

using namespace service_test;

// Gathers what a channel end delivers. The callback, the waiting and the copying all take mu, so
// delivery may come from a thread other than the one running the test, and got is not to be read
// without that lock.
class Inbox : public FIFOMgrDelegate {
public:
    void fifoReadMsg(const FIFOMsg& msg) override
    {
        std::lock_guard<std::mutex> l(mu);
        got.push_back(msg);
        cv.notify_all();
    }
    // The predicate is checked before the first wait, so messages that came earlier count. More
    // than n also satisfies it; false means that ms milliseconds passed with fewer than n.
    bool WaitFor(size_t n, int ms = 5000)
    {
        std::unique_lock<std::mutex> l(mu);
        return cv.wait_for(l, std::chrono::milliseconds(ms), [&] { return got.size() >= n; });
    }
    // Hands out a copy made under the lock, so the caller can index it while further messages
    // arrive.
    std::vector<FIFOMsg> Got()
    {
        std::lock_guard<std::mutex> l(mu);
        return got;
    }
    std::mutex mu;
    std::condition_variable cv;
    std::vector<FIFOMsg> got;
};

// Polls f about every 10 ms and stops at the first true, with one last call after the loop. With
// the default 5000 that is up to 501 calls, so f has to bear repetition; a success is not followed
// by another call, which matters when f opens a descriptor.
bool Eventually(const std::function<bool()>& f, int ms = 5000)
{
    for (int i = 0; i < ms / 10; ++i) {
        if (f()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return f();
}

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

class FifoTest : public ServiceEnv {
protected:
    // The inboxes are attached before either end starts, so a message read straight after opening
    // already has a receiver. Each end can write once the other has its reading side open, so the
    // helper waits for both before a test sends anything.
    void StartBoth()
    {
        main_end.setDelegate(main_inbox);
        son_end.setDelegate(son_inbox);
        main_end.startWithAppGroup("group.test", true, FIFOMgr::kRead | FIFOMgr::kWrite);
        son_end.startWithAppGroup("group.test", false, FIFOMgr::kRead | FIFOMgr::kWrite);
        ASSERT_TRUE(Eventually([&] { return main_end.enableWrite() && son_end.enableWrite(); }));
    }
    std::string Dir() { return FIFOMgr::ContainerOf("group.test") + "/Documents/FIFO"; }
    // Members are destroyed in reverse order, so with the inboxes declared ahead of the ends both
    // channels are gone before the objects that receive from them.
    std::shared_ptr<Inbox> main_inbox = std::make_shared<Inbox>();
    std::shared_ptr<Inbox> son_inbox = std::make_shared<Inbox>();
    FIFOMgr main_end;
    FIFOMgr son_end;
};

TEST(FIFOMsgFrame, HeaderLayoutAndDescription)
{
    const FIFOMsg m = FIFOMsg::initWithCmd(3, 4, Bytes("hey"));
    // The header takes eight bytes: the 0xAA mark, cmd, sub, a zero, then the payload length in
    // four bytes, lowest first. Three bytes of "hey" give 3, 0, 0, 0.
    EXPECT_EQ(m.getData(), (std::vector<uint8_t>{0xAA, 3, 4, 0, 3, 0, 0, 0, 'h', 'e', 'y'}));
    EXPECT_EQ(FIFOMsg::initWithCmd(1, 2, std::nullopt).getData(), (std::vector<uint8_t>{0xAA, 1, 2, 0, 0, 0, 0, 0}));
    // No data and empty data both produce the bare header, so a receiver cannot tell them apart;
    // the round trip below relies on this when it expects no payload for the empty message.
    EXPECT_EQ(FIFOMsg::initWithCmd(1, 2, std::vector<uint8_t>{}).getData().size(), 8u);
    EXPECT_EQ(FIFOMsg::initWithCmd(1, 2, std::nullopt).description(), "FIFOMsg cmd=1, sub=2, data=(null)");
    EXPECT_EQ(m.description(), "FIFOMsg cmd=3, sub=4, data={length = 3, bytes = 0x686579}");
}

TEST_F(FifoTest, RoundTripBothWaysWithEmptyAndLargePayloadsAndPrivateModes)
{
    StartBoth();
    std::vector<uint8_t> large(100000);
    // The value wraps at 256, for example i = 37 gives 259 and is stored as 3. Neighbouring bytes
    // differ, so a shifted or repeated piece of this multi-chunk payload fails the comparison.
    for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<uint8_t>(i * 7);
    EXPECT_TRUE(main_end.writeMsg(FIFOMsg::initWithCmd(1, 2, Bytes("to son"))));
    EXPECT_TRUE(main_end.writeMsg(FIFOMsg::initWithCmd(5, 6, std::vector<uint8_t>{})));
    EXPECT_TRUE(main_end.writeMsg(FIFOMsg::initWithCmd(7, 8, large)));
    EXPECT_TRUE(son_end.writeMsg(FIFOMsg::initWithCmd(9, 1, Bytes("to main"))));
    // Both inboxes are waited on before any index is used. The three messages share one pipe, so
    // they are expected in the order written.
    ASSERT_TRUE(son_inbox->WaitFor(3));
    ASSERT_TRUE(main_inbox->WaitFor(1));
    const auto got = son_inbox->Got();
    EXPECT_EQ(got[0].cmd, 1);
    EXPECT_EQ(got[0].sub, 2);
    EXPECT_EQ(*got[0].data, Bytes("to son"));
    EXPECT_FALSE(got[1].data) << "an empty payload arrives as none";
    EXPECT_EQ(*got[2].data, large);
    EXPECT_EQ(*main_inbox->Got()[0].data, Bytes("to main"));
    struct stat st {};
    ASSERT_EQ(::stat(Dir().c_str(), &st), 0);
    // The folder must have exactly the owner's three bits, while the pipes below are checked just
    // for having no bits for group and others.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    for (const char* f : {"/mainToSon", "/sonToMain"}) {
        ASSERT_EQ(::stat((Dir() + f).c_str(), &st), 0) << f;
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
        EXPECT_EQ(st.st_mode & 0077, 0u) << f;
    }
}

TEST_F(FifoTest, ReaderResyncsAfterJunkAndReopensAfterAnOversizeAnnouncement)
{
    son_end.setDelegate(son_inbox);
    son_end.startWithAppGroup("group.test", false, FIFOMgr::kRead);
    ASSERT_TRUE(Eventually([&] { return son_end.enableRead(); }));
    const std::string path = Dir() + "/mainToSon";
    // A non-blocking open for writing fails on a pipe that nobody reads, hence the wait for
    // enableRead above. The test writes raw bytes itself because writeMsg would frame them.
    int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    // The stream is 3 junk bytes, a 9-byte frame, 1 junk byte and another 9-byte frame, 22 bytes
    // in one write. No junk byte equals the 0xAA mark, so the reader can skip to the next mark
    // without losing a frame.
    std::vector<uint8_t> stream = {0x01, 0x02, 0x03};
    const auto a = FIFOMsg::initWithCmd(1, 1, Bytes("a")).getData();
    stream.insert(stream.end(), a.begin(), a.end());
    stream.push_back(0x55);
    const auto b = FIFOMsg::initWithCmd(2, 2, Bytes("b")).getData();
    stream.insert(stream.end(), b.begin(), b.end());
    ASSERT_EQ(::write(fd, stream.data(), stream.size()), static_cast<ssize_t>(stream.size()));
    ASSERT_TRUE(son_inbox->WaitFor(2));
    EXPECT_EQ(son_inbox->Got()[0].cmd, 1);
    EXPECT_EQ(son_inbox->Got()[1].cmd, 2);
    // A header announcing 2 MiB: the reader drops it and opens afresh.
    const std::vector<uint8_t> big = {0xAA, 3, 3, 0, 0, 0, 0x20, 0};
    // Just the header goes out, with no payload behind it, so the error has to come from the
    // announced length: 0, 0, 0x20, 0 with the lowest byte first is 0x200000, or 2,097,152.
    ASSERT_EQ(::write(fd, big.data(), big.size()), 8);
    ::close(fd);
    ASSERT_TRUE(Eventually([&] { return LinesWith("FIFO ERR: payload over the limit") == 1; }));
    // The open keeps failing while the reader has the pipe closed. Polling ends at the first
    // success, so fd holds the single descriptor that was opened.
    ASSERT_TRUE(Eventually([&] {
        fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
        return fd >= 0;
    }));
    const auto c = FIFOMsg::initWithCmd(4, 4, std::nullopt).getData();
    ASSERT_EQ(::write(fd, c.data(), c.size()), 8);
    ::close(fd);
    ASSERT_TRUE(son_inbox->WaitFor(3));
    EXPECT_EQ(son_inbox->Got()[2].cmd, 4);
}

TEST_F(FifoTest, WritesBeforeThePeerAndTheSyncForm)
{
    main_end.startWithAppGroup("group.test", true, FIFOMgr::kWrite);
    EXPECT_TRUE(main_end.fileR().empty());
    EXPECT_FALSE(main_end.enableWrite());
    bool early = false;
    EXPECT_FALSE(main_end.writeMsg(FIFOMsg::initWithCmd(1, 0, Bytes("x"))));
    // Without the sync flag a message is refused while no peer reads. The completion still runs,
    // before writeMsg returns, so a caller waiting on it is not left hanging.
    EXPECT_FALSE(main_end.writeMsg(FIFOMsg::initWithCmd(1, 0, Bytes("x")), false, [&] { early = true; }));
    EXPECT_TRUE(early) << "nothing queued: the completion runs at once";
    bool done = false;
    // With the sync flag the message is accepted although nobody reads yet, and it reaches the
    // child once that end starts further down.
    EXPECT_TRUE(main_end.writeMsg(FIFOMsg::initWithCmd(2, 0, Bytes("sync")), true, [&] { done = true; }));
    // The size check applies to the sync form as well and comes back as false right away, before
    // any peer exists.
    EXPECT_FALSE(main_end.writeMsg(FIFOMsg::initWithCmd(3, 0, std::vector<uint8_t>(2 << 20)), true, nullptr))
        << "2 MiB is refused";
    son_end.setDelegate(son_inbox);
    son_end.startWithAppGroup("group.test", false, FIFOMgr::kRead);
    ASSERT_TRUE(son_inbox->WaitFor(1));
    EXPECT_EQ(*son_inbox->Got()[0].data, Bytes("sync"));
    // The completion of the accepted message is awaited by running the runtime, since the arrival
    // in the child's inbox does not by itself show that it has run.
    EXPECT_TRUE(rt->RunUntil([&] { return done; }));
    EXPECT_TRUE(main_end.enableWrite());
}

TEST_F(FifoTest, StartsOnceAndOpensOnlyWhatIsAsked)
{
    FIFOMgr none;
    // Flags of 0 open neither direction but still use up the one start, so the later call with
    // kRead leaves fileR empty.
    none.startWithAppGroup("group.test", true, 0);
    EXPECT_TRUE(none.fileR().empty() && none.fileW().empty());
    none.startWithAppGroup("group.test", true, FIFOMgr::kRead);
    EXPECT_TRUE(none.fileR().empty()) << "a second start does nothing";
    FIFOMgr bad;
    // A group name that climbs out of its folder is refused with a log line. The failed attempt
    // counts as the start too: the valid name afterwards opens nothing and writeMsg returns false.
    bad.startWithAppGroup("../escape", true, FIFOMgr::kRead);
    EXPECT_EQ(LinesWith("App group fifo dir create error."), 1);
    bad.startWithAppGroup("group.test", true, FIFOMgr::kRead);
    EXPECT_TRUE(bad.fileR().empty());
    EXPECT_FALSE(bad.writeMsg(FIFOMsg::initWithCmd(1, 1, std::nullopt)));
}

}  // namespace
