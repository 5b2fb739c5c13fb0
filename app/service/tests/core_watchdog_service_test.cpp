// The watchdog's service over the monitor on the virtual clock: the
// transitions its delegate hears, the repair alert (once, again after an
// outside dismissal), the repair behind the progress indicator, and the
// blocking check kept off the main thread.
#include "app/foundation/platform/bundle.h"
#include "app/foundation/runtime/dispatch.h"
#include "app/service/tests/watchdog_env.h"

namespace {

using namespace watchdog_test;
using zv::platform::BoundedRun;
using zv::platform::FakeBoundedRunner;

// One sign per call, in order of arrival, so repeated or missing news shows in the text.
class Told : public RuzVpnCoreMonitorServiceDelegate {
public:
    void coreMonitorServiceCoreProcessDidBecomeUnavailable(RuzVpnCoreMonitorService&) override { seen += "-"; }
    void coreMonitorServiceCoreProcessDidBecomeAvailable(RuzVpnCoreMonitorService&) override { seen += "+"; }
    std::string seen;
};

class WatchdogService : public WatchdogEnv {
protected:
    void SetUp() override
    {
        WatchdogEnv::SetUp();
        service = std::make_shared<RuzVpnCoreMonitorService>(Monitor());
        service->setDelegate(told);
    }
    // The completion form. The callback arrives while the queues are drained; a result of -1 means
    // it never came.
    int64_t Check()
    {
        int64_t got = -1;
        service->checkCoreProcessNow([&](int64_t h) { got = h; });
        rt->RunUntilIdle();
        return got;
    }
    // The heartbeat's blocking form, from its own queue.
    int64_t Heartbeat()
    {
        int64_t got = -1;
        SerialQueue("heartbeat").Sync([&] { got = service->checkCoreProcessNow(); });
        rt->RunUntilIdle();
        return got;
    }
    // Sets only the unit's state. With the process absent this turns health 2, which offers a
    // repair, into health 1, which leaves the restart to systemd.
    void SystemdRestarting()
    {
        manager->view.active_state = "activating";
        manager->view.sub_state = "auto-restart";
    }

    std::shared_ptr<Told> told = std::make_shared<Told>();
    std::shared_ptr<RuzVpnCoreMonitorService> service;
};

TEST_F(WatchdogService, UnavailableOnceThenAvailableWhenBack)
{
    SystemdRestarting();
    EXPECT_EQ(Check(), 1);
    // Both forms of the check share the last known state, so the second one finds nothing new and
    // adds no "-".
    EXPECT_EQ(Heartbeat(), 1);
    EXPECT_EQ(told->seen, "-");
    EXPECT_EQ(LinesWith("[RuzVpnCoreMonitorService] 检测到核心进程不在，通知 RPC 管理类"), 1);
    DaemonRuns(true);
    EXPECT_EQ(Heartbeat(), 0);
    EXPECT_EQ(Check(), 0);
    EXPECT_EQ(told->seen, "-+");
    EXPECT_EQ(LinesWith("核心进程已恢复存活，通知 RPC 管理类"), 1);
    DaemonRuns(false);
    EXPECT_EQ(Check(), 1);
    EXPECT_EQ(told->seen, "-+-");
    EXPECT_FALSE(service->isCoreProcessAlive());
    EXPECT_TRUE(ui->Alerts().empty()) << "systemd brings it back: no repair offered";
}

TEST_F(WatchdogService, TheBlockingCheckIsRefusedOnTheMainThread)
{
    DaemonRuns(true);
    // Called straight from the test's thread, which is the main one: the answer is the stored
    // state and no scan is made here.
    EXPECT_EQ(service->checkCoreProcessNow(), 0) << "the last state, before any check";
    EXPECT_EQ(LinesWith("主线程不做阻塞检查"), 1);
    // The daemon goes away before the queued check has run, so that check finds it missing. The
    // next refused call then returns the updated state, 1.
    DaemonRuns(false);
    SystemdRestarting();
    rt->RunUntilIdle();  // the check it asked for instead, on a worker queue
    EXPECT_EQ(told->seen, "-");
    EXPECT_EQ(service->checkCoreProcessNow(), 1);
}

TEST_F(WatchdogService, OneRepairAlertAndAgainAfterAnOutsideDismissal)
{
    // The environment's default is a stopped daemon whose unit is not being started, which is
    // health 2 and raises the alert.
    EXPECT_EQ(Check(), 2);
    ASSERT_EQ(ui->Alerts().size(), 1u);
    const auto a = ui->Alerts()[0];
    EXPECT_EQ(a.title, LocalizedString("WARM_PROMPT"));
    EXPECT_EQ(a.message, LocalizedString("VPN_PROCESS_UERROR"));
    EXPECT_EQ(a.cancel, LocalizedString("ALERT_CANCEL"));
    EXPECT_EQ(a.confirm, LocalizedString("ALERT_SURE"));
    EXPECT_TRUE(service->isShowingInterventionAlert());
    EXPECT_EQ(Heartbeat(), 2);
    EXPECT_EQ(Check(), 2);
    EXPECT_EQ(ui->Alerts().size(), 1u) << "no second alert while one is up";
    // Closes the alert without either button's answer. The following check still finds health 2,
    // notes that the alert is gone and raises a second one.
    ui->DismissElsewhere();
    EXPECT_EQ(Check(), 2);
    EXPECT_EQ(LinesWith("进程修复弹窗已被外部关闭"), 1);
    EXPECT_EQ(ui->Alerts().size(), 2u);
    // Cancelled: no repair, and the next check asks again.
    ui->Cancel();
    EXPECT_FALSE(service->isShowingInterventionAlert());
    EXPECT_TRUE(runner.Runs().empty());
    EXPECT_EQ(Check(), 2);
    EXPECT_EQ(ui->Alerts().size(), 3u);
    // No main window to show it over: nothing shown.
    ui->Cancel();
    // Health is still reported as 2; only the alert is held back, so the count stays at 3.
    ui->window_ready = false;
    EXPECT_EQ(Check(), 2);
    EXPECT_EQ(ui->Alerts().size(), 3u);
}

TEST_F(WatchdogService, ConfirmRepairsBehindTheProgressAndTellsAvailableOnceUp)
{
    // The repair leaves systemd starting the daemon; its process comes 3 s later.
    runner.SetHandler([this](const BoundedRun&) {
        manager->view.active_state = "activating";
        manager->view.sub_state = "start";
        // Counted from the moment the fake pkexec runs, so the process appears at 3000 ms, after
        // the verification at 2000 ms.
        MainQueue::After(3000, [this] { DaemonRuns(true); });
        return FakeBoundedRunner::Exited(0, "complete\n");
    });
    EXPECT_EQ(Check(), 2);
    EXPECT_EQ(told->seen, "-");
    ui->Confirm();
    EXPECT_TRUE(service->isReloadingCore());
    EXPECT_EQ(ui->Progress(), std::vector<std::string>{LocalizedString("VPN_CORE_SERVICE_RESTARTING")});
    // During the repair every check answers 1 without looking.
    EXPECT_EQ(Heartbeat(), 1);
    // On the main thread this is the refused form, and it too gives 1 while the repair is running.
    EXPECT_EQ(service->checkCoreProcessNow(), 1);
    rt->RunUntilIdle();  // pkexec ran; the check waits 2 s
    EXPECT_EQ(runner.Runs().size(), 1u);
    EXPECT_EQ(ui->hides.load(), 0);
    // At 2000 ms the unit is starting, which is enough for the repair to count as done, although
    // no process exists yet. The progress goes away here, but the delegate has to wait for the
    // process.
    rt->Advance(2000);
    EXPECT_EQ(ui->hides.load(), 1);
    EXPECT_FALSE(service->isReloadingCore());
    EXPECT_FALSE(service->isShowingInterventionAlert());
    EXPECT_TRUE(ui->Messages().empty());
    EXPECT_EQ(LinesWith("守护重载成功，通知 RPC 管理类"), 1);
    EXPECT_EQ(told->seen, "-") << "not before the process runs";
    // Now at 3500 ms, 500 ms after the process came: the service has noticed it without a check
    // from the test.
    rt->Advance(1500);
    EXPECT_EQ(told->seen, "-+");
    EXPECT_TRUE(service->isCoreProcessAlive());
    // Twenty more seconds bring no second "+".
    rt->Advance(20000);
    EXPECT_EQ(told->seen, "-+");
}

TEST_F(WatchdogService, ARepairWhoseProcessNeverComesLeavesTheNewsToALaterCheck)
{
    // The unit claims to be starting but no process ever follows, so the repair is verified and
    // the wait afterwards runs out.
    runner.SetHandler([this](const BoundedRun&) {
        manager->view.active_state = "activating";
        return FakeBoundedRunner::Exited(0, "complete\n");
    });
    EXPECT_EQ(Check(), 2);
    ui->Confirm();
    // The verification delay, then the whole settling time, then a second to spare. No timer may
    // be left after that.
    rt->Advance(2000 + RuzVpnCoreMonitorService::kRepairSettleMs + 1000);
    EXPECT_EQ(told->seen, "-");
    EXPECT_EQ(rt->PendingDelayed(), 0u) << "the wait for the process is bounded";
    DaemonRuns(true);
    EXPECT_EQ(Check(), 0);
    EXPECT_EQ(told->seen, "-+");
}

TEST_F(WatchdogService, AFailedRepairShowsItsMessage)
{
    // pkexec exits with 126 when the user dismisses the prompt. The log gets the raw result text
    // while the user sees the localized message.
    runner.SetHandler([](const BoundedRun&) { return FakeBoundedRunner::Exited(126); });
    EXPECT_EQ(Check(), 2);
    ui->Confirm();
    rt->Advance(2000);
    ASSERT_EQ(ui->Messages().size(), 1u);
    EXPECT_EQ(ui->Messages()[0].title, LocalizedString("WARM_PROMPT"));
    EXPECT_EQ(ui->Messages()[0].message, LocalizedString("VPN_CORE_RELOAD_AUTH_CANCELED"));
    EXPECT_EQ(ui->Messages()[0].confirm, LocalizedString("ALERT_SURE"));
    EXPECT_EQ(ui->hides.load(), 1);
    EXPECT_EQ(LinesWith("守护重载失败: administrator password is required to do this."), 1);
    // The failed repair has released the alert, which is what lets the next check raise a second
    // one.
    EXPECT_FALSE(service->isShowingInterventionAlert());
    EXPECT_EQ(Check(), 2);
    EXPECT_EQ(ui->Alerts().size(), 2u) << "offered again at the next check";
}

}  // namespace
