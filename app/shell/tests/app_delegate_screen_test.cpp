// Start-up: the twelve managers in their order against recording stand-ins,
// the program's managers reaching the neighbours' interfaces, and the screen
// facts taken from the toolkit's screen.
#include <QGuiApplication>
#include <QScreen>

#include <cctype>
#include <fstream>

#include <gmock/gmock.h>

#include "app/foundation/platform/bundle.h"
#include "app/foundation/platform/seam.h"
#include "app/foundation/platform/vendor_identifier.h"
#include "app/service/seams/service_fakes.h"
#include "app/shell/app_delegate.h"
#include "app/shell/neighbours/neighbour_fakes.h"
#include "app/shell/qt_screen_info.h"
#include "app/shell/tests/shell_fixture.h"

namespace {

// The recorders write into this one shared journal, so a single list shows the order of calls
// across different classes.
class StartUp : public ShellFixture {
protected:
    std::shared_ptr<NeighbourJournal> journal_ = std::make_shared<NeighbourJournal>();
};

TEST_F(StartUp, TwelveManagersInTheirOrder)
{
    RecordingLaunchManagers managers(journal_);
    AppDelegate::_configMgrs(managers);
    const std::string uuid = VendorIdentifier();
    // Comparing the whole list catches a missing, an extra and a misplaced call alike. The uuid is
    // taken from VendorIdentifier() because it differs between machines.
    EXPECT_EQ(*journal_, (NeighbourJournal{
                             "1 ZovoDynamicDomainService initWithStorage",
                             "2 RuzMacNotifyUtility share",
                             "3 RUZAnalyticsManager appLaunchConfig",
                             "4 GSKeyChainDataManager saveUUID " + uuid,
                             "5 RuzMessageDB createMessageTable",
                             "6 RuzOcRpcAcceptor sharedAdapter",
                             "7 RuzMacStatusMenu share",
                             "8 RuzRpcVpnManager config",
                             "9 RuzTesksafeUtility defaultManager",
                             "10 RuzConfigurationManager syncSSLVerification",
                             "11 NSObject setLogger RuzLogManager",
                             "12 RuzVpnManager defaultManager",
                         }));
    // The keychain gets the id derived for this application, never the machine's own.
    EXPECT_THAT(uuid, ::testing::MatchesRegex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}"));
    // These checks run only where the file can be read and its first word has at least 8
    // characters; elsewhere they are passed over.
    std::ifstream id("/etc/machine-id");
    std::string machine;
    if (id >> machine && machine.size() >= 8) {
        // The vendor id is in capitals, so the machine's first 8 characters are raised before the
        // search: for "3fa9c0d1" the test looks for "3FA9C0D1". Without this a copied id would go
        // unnoticed.
        std::string upper;
        for (char c : machine.substr(0, 8))
            upper += char(std::toupper(static_cast<unsigned char>(c)));
        EXPECT_EQ(uuid.find(upper), std::string::npos);
        EXPECT_EQ(uuid, DeriveVendorIdentifier(machine)) << "the same id on every start";
    }
    // The build number of the build's one version setting, as the bundle carries it.
    EXPECT_EQ(AppDelegate::launchLine(),
              "***** Open Razeduzo " + Bundle::Current()->InfoString("CFBundleVersion").value_or("?") + "*****");
    // The number must be digits and dots ending in ".1": "2.3.1" fits, while "2.3" and the "?"
    // used when the bundle has no version do not.
    EXPECT_THAT(AppDelegate::launchLine(), ::testing::MatchesRegex(R"(\*\*\*\*\* Open Razeduzo [0-9.]+\.1\*\*\*\*\*)"));
}

TEST_F(StartUp, ProgramManagersReachTheNeighboursInterfaces)
{
    ScopedSeam<RUZAnalyticsManager> analytics(std::make_shared<RecordingAnalyticsManager>(journal_));
    ScopedSeam<RuzMessageDB> db(std::make_shared<RecordingMessageDB>(journal_));
    auto tesksafe = std::make_shared<RecordingTesksafeUtility>(journal_);
    ScopedSeam<RuzTesksafeUtility> safe(tesksafe);
    ProgramLaunchManagers managers;
    auto watcher = std::make_shared<FakeMacNotifyUtility>();
    ScopedSeam<RuzMacNotifyUtility> notify(watcher);
    managers.notifyUtilityShare();
    EXPECT_EQ(RuzMacNotifyUtility::share(), watcher);
    managers.analyticsAppLaunchConfig();
    managers.messageDBCreateMessageTable();
    managers.tesksafeDefaultManager();
    // Two lines only: the notify fake was given no journal, and tesksafeDefaultManager() adds no
    // entry. Those two are checked by which object share() and defaultManager() return.
    EXPECT_EQ(*journal_, (NeighbourJournal{"RUZAnalyticsManager appLaunchConfig", "RuzMessageDB createMessageTable"}));
    EXPECT_EQ(RuzTesksafeUtility::defaultManager(), tesksafe);

}

TEST_F(StartUp, ScreenFactsComeFromThePrimaryScreen)
{
    // The inner block bounds the life of the screen object: the slot is empty before it, points at
    // the object inside, and is empty again after the destructor.
    EXPECT_EQ(ScreenInfo(), nullptr);
    {
        QtScreenInfo screen;
        ASSERT_EQ(ScreenInfo(), &screen);
        QSize size = QGuiApplication::primaryScreen()->geometry().size();
        ScreenFacts facts = ScreenInfo()->MainScreen();
        EXPECT_GT(facts.width, 0);
        EXPECT_EQ(facts.width, size.width());
        EXPECT_EQ(facts.height, size.height());
        // The comparison is strict: 1920x1080 is landscape, a square 1000x1000 is not.
        EXPECT_EQ(facts.landscape, size.width() > size.height());
    }
    EXPECT_EQ(ScreenInfo(), nullptr) << "the seam is emptied with the screen object";
}

}  // namespace
