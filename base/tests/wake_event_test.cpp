/*
 * Checks the wake-up event as a polling thread sees it: readable after a signal, quiet after one
 * drain, inert while closed. The last test signals from a second thread to end a real wait.
 */
#include "base/wake_event.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>

#include <thread>

namespace {

bool Readable(const WakeEvent& e)
{
    pollfd p{e.Fd(), POLLIN, 0};
    // The timeout of 0 makes poll return at once, and polling leaves the counter as it was.
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

TEST(WakeEvent, SignalMakesItReadableUntilDrained)
{
    WakeEvent e;
    ASSERT_TRUE(e.Open());
    EXPECT_FALSE(Readable(e));
    e.Signal();
    e.Signal();
    EXPECT_TRUE(Readable(e));
    e.Drain();
    EXPECT_FALSE(Readable(e)) << "one drain takes every signal before it";
}

TEST(WakeEvent, DescriptorIsNonBlockingAndClosedOnExec)
{
    WakeEvent e;
    ASSERT_TRUE(e.Open());
    EXPECT_TRUE(::fcntl(e.Fd(), F_GETFL) & O_NONBLOCK);
    EXPECT_TRUE(::fcntl(e.Fd(), F_GETFD) & FD_CLOEXEC);
    e.Drain();  // nothing signalled: returns at once
    EXPECT_FALSE(Readable(e));
}

TEST(WakeEvent, OpenKeepsTheDescriptorAndCloseForgetsIt)
{
    WakeEvent e;
    EXPECT_EQ(e.Fd(), -1);
    e.Signal();  // closed: nothing happens
    e.Drain();
    ASSERT_TRUE(e.Open());
    const int fd = e.Fd();
    ASSERT_TRUE(e.Open());
    EXPECT_EQ(e.Fd(), fd);
    e.Close();
    EXPECT_EQ(e.Fd(), -1);
    // F_GETFD fails on a number that is no longer open, which shows that the descriptor itself was
    // closed and not just forgotten.
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1) << "closed";
    e.Close();
}

TEST(WakeEvent, SignalFromAnotherThreadEndsAPoll)
{
    WakeEvent e;
    ASSERT_TRUE(e.Open());
    std::thread t([&] { e.Signal(); });
    pollfd p{e.Fd(), POLLIN, 0};
    // The signal may come before the poll starts; the event stays readable, so the wake-up is not
    // lost. Ten seconds bound the wait if it never comes.
    EXPECT_EQ(::poll(&p, 1, 10000), 1);
    t.join();
}

}  // namespace
