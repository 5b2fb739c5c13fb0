// Recording fakes of the shell's neighbours for tests: each call is written
// to one journal as "<manager> <call>", so a test reads the order across them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/service/seams/ruz_tesksafe_utility.h"
#include "app/shell/app_delegate.h"
#include "app/testkit/neighbours/login_neighbour_fakes.h"
#include "app/shell/neighbours/messaging_neighbours.h"

// Records the status check and the stop at termination. checkSafeStatus has no field to script its
// answer, so a test of a failed check needs a different fake.
class RecordingTesksafeUtility final : public RuzTesksafeUtility {
public:
    // Fakes given the same journal write one common sequence. The pointer must not be null, since
    // each call writes through it.
    explicit RecordingTesksafeUtility(std::shared_ptr<NeighbourJournal> journal) : journal_(std::move(journal)) {}
    bool checkSafeStatus() override;
    void stopWithApplicationWillTerminate() override;

private:
    std::shared_ptr<NeighbourJournal> journal_;
};

// Stands in for all twelve start-up managers: "<n> <manager call>[ <argument>]".
class RecordingLaunchManagers final : public AppLaunchManagers {
public:
    explicit RecordingLaunchManagers(std::shared_ptr<NeighbourJournal> journal) : journal_(std::move(journal)) {}
    // The leading number is fixed text, not a counter: managers started out of turn show up as "3
    // ..." before "2 ...", and a repeated call repeats its number.
    void dynamicDomainInitWithStorage() override { add("1 ZovoDynamicDomainService initWithStorage"); }
    void notifyUtilityShare() override { add("2 RuzMacNotifyUtility share"); }
    void analyticsAppLaunchConfig() override { add("3 RUZAnalyticsManager appLaunchConfig"); }
    // The one call with an argument: the uuid "abc" gives "4 GSKeyChainDataManager saveUUID abc".
    void keychainSaveUUID(const std::string& uuid) override { add("4 GSKeyChainDataManager saveUUID " + uuid); }
    void messageDBCreateMessageTable() override { add("5 RuzMessageDB createMessageTable"); }
    void rpcAcceptorSharedAdapter() override { add("6 RuzOcRpcAcceptor sharedAdapter"); }
    void statusMenuShare() override { add("7 RuzMacStatusMenu share"); }
    void rpcVpnManagerConfig() override { add("8 RuzRpcVpnManager config"); }
    void tesksafeDefaultManager() override { add("9 RuzTesksafeUtility defaultManager"); }
    void configurationSyncSSLVerification() override { add("10 RuzConfigurationManager syncSSLVerification"); }
    void setLogger() override { add("11 NSObject setLogger RuzLogManager"); }
    void vpnManagerDefaultManager() override { add("12 RuzVpnManager defaultManager"); }

private:
    // Takes the line by value and moves it on, so the temporary strings built above are not
    // copied.
    void add(std::string line) { journal_->push_back(std::move(line)); }
    std::shared_ptr<NeighbourJournal> journal_;
};
