// The traffic list's row as the list fills it (the sample first, then the
// member): its totals and speeds with the numbers coloured, its name,
// address and icons by kind of member, a reused row; then the traffic chart
// as data (smoothing, the 62 kept values, the scale and the shapes) and
// painted. PNGs of four rows at 85 points and of the chart.
#include <gtest/gtest.h>

#include <QVBoxLayout>

#include "app/console/ruz_netraffic_cell.h"
#include "app/console/members/tests/member_detail_screen.h"
#include "app/console/ruz_netraffic_view.h"
#include "app/widgets/tests/widget_screen.h"

namespace {

using detailtest::MemberSpec;

// Checks the traffic row and the traffic chart without the list around them. The row tests
// describe a member with T, turn it into a VpnMember through TrafficMember and give one reused
// cell each case in turn, so every setter must overwrite what the case before left. The chart
// tests feed addNewValue, read the stored rows back newest first, and hand them to the static
// pathsForSize to check the geometry as plain numbers. The tests that save pictures need
// TrafficPane as the root view and a drain() before they add children to its panel.
MemberSpec T(std::string name, std::string sn, std::string devType, std::string status, std::string connect,
             std::string ip, std::string lanIp = "", std::string platform = "2", std::string twinMac = "",
             bool local = false)
{
    MemberSpec m;
    m.name = std::move(name);
    m.sn = std::move(sn);
    m.devType = std::move(devType);
    m.status = std::move(status);
    m.connect = std::move(connect);
    m.ip = std::move(ip);
    m.lanIp = std::move(lanIp);
    m.platform = std::move(platform);
    m.twinMac = std::move(twinMac);
    m.local = local;
    return m;
}

VpnMemberRef TrafficMember(const MemberSpec& s)
{
    return detailtest::Make(s);
}

// The expected label texts are Chinese, so these tests depend on the base fixture's language.
class TrafficRow : public ChineseWidgetScreen {
protected:
    void save(const std::string& name) { SaveScreen(mainWindow(), name); }
};

TEST_F(TrafficRow, TotalsAndSpeedsOfASample)
{
    struct Case {
        uint64_t sendSum, receiveSum;
        double sendSpeed, receiveSpeed;
        const char *upSum, *downSum, *upSpeed, *downSpeed;
    };
    // A speed drops its fraction before the times eight: 1023 bytes a second give 0 Kbps, 1024
    // give 8 Kbps, and 1572864, which is 1.5 MB, gives 8 Mbps and not 12. Sums keep one decimal
    // from 1 KB up, as 1536 gives 1.5 KB, and whole bytes below that, but zero reads 0 KB. The
    // cast before the shift by 30 is needed because 5 GB does not fit an int.
    const Case cases[] = {
        {1536, 0, 1023, 1024, "近24小时：1.5 KB", "近24小时：0 KB", "0 Kbps", "8 Kbps"},
        {1000, 3 << 20, 130000, 1572864, "近24小时：1000 B", "近24小时：3.0 MB", "1 Mbps", "8 Mbps"},
        {uint64_t(5) << 30, 1023, 1024.9, 0.4, "近24小时：5.0 GB", "近24小时：1023 B", "8 Kbps", "0 Kbps"},
    };
    RuzNetrafficCell cell;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.upSum);
        // Rpc_speed takes each sum with its speed, send before receive, which is not the order of
        // the fields in Case.
        cell.setSpeed(Rpc_speed{c.sendSum, c.sendSpeed, c.receiveSum, c.receiveSpeed});
        EXPECT_EQ(cell.upSumLabel()->text().toStdString(), c.upSum);
        EXPECT_EQ(cell.downSumLabel()->text().toStdString(), c.downSum);
        EXPECT_EQ(cell.upSpeedLabel()->text().toStdString(), c.upSpeed);
        EXPECT_EQ(cell.downSpeedLabel()->text().toStdString(), c.downSpeed);
    }
    // The number coloured, the unit not.
    const NSAttributedString up = cell.upSpeedLabel()->attributedText();
    EXPECT_EQ(up.formatAt(0).foreground().color(), QColor(74, 185, 31));
    // One past the space is the first letter of the unit.
    EXPECT_NE(up.formatAt(int(up.string().indexOf(' ')) + 1).foreground().color(), QColor(74, 185, 31));
    EXPECT_EQ(cell.downSpeedLabel()->attributedText().formatAt(0).foreground().color(), QColor(55, 115, 245));
    // No sample: zeros.
    cell.setSpeed(std::nullopt);
    EXPECT_EQ(cell.upSpeedLabel()->text(), "0 Kbps");
    EXPECT_EQ(cell.downSumLabel()->text().toStdString(), "近24小时：0 KB");
}

TEST_F(TrafficRow, NameAddressAndIconsByMember)
{
    struct Case {
        const char* what;
        MemberSpec m;
        const char *name, *address;
        QStringList icons;
    };
    // Connect types 1 and 4 show the direct icon, 2 and 5 the relayed one. Being this machine or
    // being offline overrides that: alice and dave both have type 1, yet she gets only the local
    // icon and he gets none. For the nameless box the LAN address replaces 10.26.0.20.
    const Case cases[] = {
        {"this machine", T("alice", "", "1", "1", "1", "10.26.0.2", "", "2", "", true), "alice", "10.26.0.2",
         {"local"}},
        {"online, direct", T("bob", "", "1", "1", "4", "10.26.0.3"), "bob", "10.26.0.3", {"transmit_p2p"}},
        {"online, relayed", T("carol", "", "1", "1", "2", "10.26.0.5"), "carol", "10.26.0.5", {"transmit_fwd"}},
        {"offline", T("dave", "", "1", "0", "1", "10.26.0.6"), "dave", "10.26.0.6", {}},
        {"a nameless box: its serial and LAN address",
         T("", "ZV0001", "0", "1", "5", "10.26.0.20", "192.168.8.1"), "ZV0001", "192.168.8.1", {"transmit_fwd"}},
        {"a twin: its platform first",
         T("erin", "", "1", "1", "1", "10.26.0.7", "", "1", "02:00:00:00:00:07"), "erin", "10.26.0.7",
         {"win", "transmit_p2p"}},
    };
    RuzNetrafficCell cell;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cell.setSpeed(std::nullopt);
        cell.setMember(TrafficMember(c.m));
        EXPECT_EQ(cell.accountNameLabel()->text().toStdString(), c.name);
        EXPECT_EQ(cell.ipLabel()->text().toStdString(), c.address);
        EXPECT_EQ(cell.iconNames(), c.icons);
        int shown = 0;
        // Counts the image views themselves, so an icon left over from the previous case is caught
        // even when iconNames() is right. isVisible() would be false for all of them, as the cell
        // is never shown.
        for (auto* img : cell.findChildren<UIImageView*>()) shown += !img->isHidden();
        EXPECT_EQ(shown, c.icons.size());
    }
}

// The traffic panel's place in the main window: the right 360 points.
class TrafficPane final : public UIViewController {
public:
    void loadView() override
    {
        auto* v = new UIView;
        v->setBackgroundColor(QColor(18, 18, 18));
        panel = new UIView(QRectF(440, 0, 360, 548), v);
        panel->setBackgroundColor(QColor(31, 31, 31));
        setView(v);
    }
    // Null until loadView has run.
    UIView* panel = nullptr;
};

TEST_F(TrafficRow, FourRowsAtTheirHeight)
{
    auto* pane = new TrafficPane;
    mainWindow()->setRootViewController(pane);
    drain();
    const MemberSpec rows[] = {
        T("alice", "", "1", "1", "1", "10.26.0.2", "", "2", "", true),
        T("bob", "", "1", "1", "4", "10.26.0.3"),
        T("carol", "", "1", "1", "2", "10.26.0.5"),
        T("dave", "", "1", "0", "1", "10.26.0.6"),
    };
    const Rpc_speed speeds[] = {{1536, 3 << 20, 2048, 150000}, {1 << 30, 1000, 1572864, 130000}, {0, 0, 0, 0},
                                {1000, 1536, 1023, 1024}};
    for (int i = 0; i < 4; ++i) {
        auto* cell = new RuzNetrafficCell(pane->panel);
        cell->move(0, 48 + i * RuzNetrafficCell::kHeight);
        cell->setSpeed(speeds[i]);
        cell->setMember(TrafficMember(rows[i]));
        // A child added to a parent already on screen stays hidden until it is shown.
        cell->show();
        EXPECT_EQ(cell->height(), RuzNetrafficCell::kHeight);
    }
    save("console-traffic-rows");
}

TEST(TrafficChart, SmoothingAgainstTheNewestValue)
{
    struct Case {
        int32_t n, p, stored;
    };
    // A zero on either side gives 0.8 of the larger value, 1000 against 3000 gives half the
    // larger, and values as close as 2000 and 3000 keep the newest as it is.
    const Case cases[] = {
        {1000, 0, 800}, {0, 1000, 800}, {1000, 3000, 1500}, {2000, 3000, 2000},
        {3000, 1000, 1500}, {1500, 1000, 1500}, {0, 0, 0}, {7, 7, 7},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RuzNetrafficView::smoothedValue(c.n, c.p), c.stored) << c.n << " after " << c.p;
}

TEST_F(TrafficRow, ChartKeepsTheNewestSixtyTwoAndDrawsFromTheCorner)
{
    RuzNetrafficView chart;
    chart.resize(300, 60);
    chart.addNewValue({1000, 1000});
    // The first value has none before it and is smoothed against 0: 1000 * 0.8.
    EXPECT_EQ(chart.upRows().front(), 800);
    chart.addNewValue({});
    EXPECT_EQ(chart.upRows().size(), 1u);
    EXPECT_TRUE(chart.paths().isEmpty());  // one value is no line
    // Beyond 32 bits: the largest 32-bit value, smoothed as any other.
    chart.addNewValue({int64_t(1) << 40, int64_t(1) << 33, 7, 0});
    EXPECT_EQ(chart.upRows().front(), int32_t(INT32_MAX * 0.5));
    // The stored 800 followed by a new 0 gives 800 * 0.8, so the download is the last of the four
    // numbers, not the second.
    EXPECT_EQ(chart.downRows().front(), 640);
    chart.cleanValues();
    EXPECT_TRUE(chart.upRows().empty() && chart.downRows().empty());

    for (int i = 0; i < 70; ++i) chart.addNewValue({2000 + i, 5000});
    EXPECT_EQ(chart.upRows().size(), RuzNetrafficView::kMaxValues);
    EXPECT_EQ(chart.downRows().size(), RuzNetrafficView::kMaxValues);
    // 70 values went in and the oldest 8 fell out. 2069 follows 2068, close enough to be stored
    // unchanged.
    EXPECT_EQ(chart.upRows().front(), 2069);

    const auto p = RuzNetrafficView::pathsForSize(chart.upRows(), chart.downRows(), 300, 60);
    EXPECT_EQ(p.scale, RuzNetrafficView::kMinScale);
    ASSERT_EQ(p.upLine.size(), 63);  // the corner, then 62 points
    EXPECT_EQ(p.upLine[0], QPointF(305, 60));
    // 2069 on a scale of 131072 is 0.95 of a point up, and 59.05 is cut to 59.
    EXPECT_EQ(p.upLine[1], QPointF(300, std::trunc(60 - 2069 * 60.0 / 131072)));
    EXPECT_DOUBLE_EQ(p.upLine[2].x(), 295);
    // That is x = -5, so with 5 points a step the 62 values reach past the left edge and leave no
    // gap.
    EXPECT_DOUBLE_EQ(p.upLine[62].x(), 300 - 61 * 5.0);
    ASSERT_EQ(p.upArea.size(), 64);
    EXPECT_EQ(p.upArea.back(), QPointF(p.upLine.back().x(), 60));

    // A peak above 128 KB is the scale; values below 1 sit on the bottom line.
    std::deque<int32_t> up{400000, 0}, down{100, 200000};
    const auto q = RuzNetrafficView::pathsForSize(up, down, 300, 60);
    EXPECT_EQ(q.scale, 400000);
    EXPECT_EQ(q.upLine[1].y(), 0);
    EXPECT_EQ(q.upLine[2].y(), 60);
    // Both lines share the one scale, set here by the upload's peak: 200000 of 400000 is half of
    // 60, although it is the download's own highest value.
    EXPECT_EQ(q.downLine[2].y(), 30);
}

TEST_F(TrafficRow, ChartPainted)
{
    auto* pane = new TrafficPane;
    mainWindow()->setRootViewController(pane);
    drain();
    auto* chart = new RuzNetrafficView(pane->panel);
    chart->setGeometry(20, 48, 320, 100);
    chart->show();
    // The uploads peak at 121000 and the downloads at 180000, above the minimum scale of 131072.
    for (int i = 0; i < 70; ++i) chart->addNewValue({40000 + (i % 10) * 9000, 90000 + (i % 7) * 15000});
    save("console-traffic-chart");
    const QImage img = pane->panel->grab().toImage();
    // The upload's green is drawn somewhere.
    bool green = false;
    for (int y = 0; y < img.height() && !green; ++y)
        for (int x = 0; x < img.width() && !green; ++x) {
            const QColor c = img.pixelColor(x, y);
            // The panel's grey of 31, 31, 31 fails the first test, so the background cannot pass
            // for the line.
            green = c.green() > 140 && c.red() < 60 && c.blue() < 90;
        }
    EXPECT_TRUE(green);
}

}  // namespace
