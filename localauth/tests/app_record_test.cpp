/*
 * Checks that AppRecord::Get hands every caller one shared record, and that its stop signal can be
 * raised from another thread and reset. Get returns an error status, so ASSERT_FALSE means it
 * succeeded.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <thread>

#include "localauth/app_record.h"

namespace localauth {
namespace {

TEST(LocalAuthAppRecord, MadeOnceWithTheFirstCallersTextsAndTheRunningProgram)
{
    std::shared_ptr<AppRecord> a, b;
    ASSERT_FALSE(AppRecord::Get("local_authorize service", "dll-version", "Embedded HTTP server in DLL", a));
    ASSERT_FALSE(AppRecord::Get("other", "v2", "d2", b));
    EXPECT_EQ(a, b);
    EXPECT_EQ(b->name(), "local_authorize service");
    EXPECT_EQ(b->version(), "dll-version");
    EXPECT_EQ(b->description(), "Embedded HTTP server in DLL");
    EXPECT_EQ(a->runtime().pid, ::getpid());
    EXPECT_EQ(a->runtime().program_file, "localauth_tests");
    EXPECT_EQ(a->runtime().program_dir.front(), '/');
    EXPECT_FALSE(a->runtime().working_dir.empty());
}

TEST(LocalAuthAppRecord, TheStopSignalWakesAWaiterAndCanBeRenewed)
{
    std::shared_ptr<AppRecord> a;
    ASSERT_FALSE(AppRecord::Get("n", "v", "d", a));
    // The record is shared across the process, so a signal left by earlier code is cleared first.
    a->Renew();
    EXPECT_FALSE(a->WaitCancelled(std::chrono::milliseconds(10)));
    std::thread t([&] { a->Cancel(); });
    // Ten seconds is only a ceiling; the wait must succeed whether Cancel runs before it or during
    // it.
    EXPECT_TRUE(a->WaitCancelled(std::chrono::seconds(10)));
    t.join();
    EXPECT_TRUE(a->Cancelled());
    a->Renew();
    EXPECT_FALSE(a->Cancelled());
}

}  // namespace
}  // namespace localauth
