// The rules of the console's lower areas and expiry bar: the advert's link by
// target, where an address may open, the areas by region and private
// domain with their frames, and the bar's text with its link range.
#include <gtest/gtest.h>

#include "app/console/console_lower_areas.h"

namespace {

// A null target or track leaves its key out of the JSON, and media=false leaves out the whole
// "medias" array. The tests can so tell a missing field from an empty one, and the campaign goes
// through the same dictionary parsing as a served one.
ZovoAdvertisingModelPtr LowerCampaign(const char* target, const char* track, bool media = true)
{
    Json::Value ad(Json::objectValue);
    ad["advertisement_id"] = 31;
    if (target) ad["target"] = target;
    if (track) ad["track_url"] = track;
    if (media) {
        Json::Value m(Json::objectValue);
        m["media_url"] = "https://cdn.example.test/a.png";
        ad["medias"].append(m);
    }
    Json::Value c(Json::objectValue);
    c["advertisements"].append(ad);
    return ZovoAdvertisingModel::modelWithDictionary(c);
}

TEST(ConsoleLowerAreas, AdvertLinkByTarget)
{
    struct Row {
        const char* target;
        const char* track;
        bool media;
        bool hasMedia;
        const char* link;
        bool internal;
    };
    // Only "_self" and "_blank" carry the track address on. "_blank" alone clears internal, and it
    // does so even without an address. Other targets, or none, give an empty link with internal
    // set. The last row shows that media comes first: "_blank" with a good address but no media
    // yields the plain default, not a browser link.
    const Row rows[] = {
        {"_self", "https://t.example.test/x", true, true, "https://t.example.test/x", true},
        {"_blank", "https://t.example.test/x", true, true, "https://t.example.test/x", false},
        {"_self", nullptr, true, true, "", true},
        {"_blank", nullptr, true, true, "", false},
        {"_internal", "https://t.example.test/x", true, true, "", true},
        {"_top", "https://t.example.test/x", true, true, "", true},
        {nullptr, "https://t.example.test/x", true, true, "", true},
        {"_blank", "https://t.example.test/x", false, false, "", true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.target ? r.target : "(none)") + (r.media ? "" : " no media"));
        const ConsoleAdvertChoice c = ConsoleAdvertChoiceOf(LowerCampaign(r.target, r.track, r.media));
        EXPECT_EQ(c.hasMedia, r.hasMedia);
        EXPECT_EQ(c.link, r.link);
        EXPECT_EQ(c.internal, r.internal);
        // The media address is compared only where media is expected, as the row without it states
        // nothing about mediaUrl.
        if (c.hasMedia) EXPECT_EQ(c.mediaUrl, "https://cdn.example.test/a.png");
    }
    // A null campaign and one with no advertisements must both come back as a choice without
    // media, so a caller need not test for either first.
    EXPECT_FALSE(ConsoleAdvertChoiceOf(nullptr).hasMedia);
    EXPECT_FALSE(ConsoleAdvertChoiceOf(ZovoAdvertisingModel::modelWithDictionary(Json::Value(Json::objectValue))).hasMedia)
        << "a campaign without an advertisement";
}

TEST(ConsoleLowerAreas, AddressesOpenInsideOnlyAsHttpsOnATrustedHost)
{
    struct Row {
        const char* url;
        bool wantInside;
        bool trusted;
        ConsoleRoute route;
    };
    // The scheme is matched without regard to case. Going inside needs three things at once:
    // https, wantInside and trusted; with one missing, a web address falls back to the browser.
    // Other schemes, a missing host, a relative path and an empty string open nothing, even with
    // both flags true.
    const Row rows[] = {
        {"https://a.example.test/x", true, true, ConsoleRoute::kInside},
        {"HTTPS://a.example.test/x", true, true, ConsoleRoute::kInside},
        {"https://a.example.test/x", false, true, ConsoleRoute::kBrowser},
        {"https://evil.test/x", true, false, ConsoleRoute::kBrowser},
        {"http://a.example.test/x", true, true, ConsoleRoute::kBrowser},
        {"http://evil.test/x", false, false, ConsoleRoute::kBrowser},
        {"javascript:alert(1)", true, true, ConsoleRoute::kNothing},
        {"file:///etc/passwd", true, true, ConsoleRoute::kNothing},
        {"x-zudadizudid-auth://oauth", false, false, ConsoleRoute::kNothing},
        {"https:///no-host", true, true, ConsoleRoute::kNothing},
        {"/relative/path", true, true, ConsoleRoute::kNothing},
        {"", true, true, ConsoleRoute::kNothing},
    };
    for (const Row& r : rows) EXPECT_EQ(ConsoleRouteOf(r.url, r.wantInside, r.trusted), r.route) << r.url;
}

TEST(ConsoleLowerAreas, LayoutByRegionAndPrivateDomain)
{
    struct Row {
        bool global, priv;
        bool advHidden, wifiHidden, lowerHidden;
        int head, content, top, bottom;
    };
    // Each input drives its own values. Global hides the Wi-Fi entry and swaps the paddings
    // 750/800 for 900/700. A private domain hides the lower area and raises head and content from
    // 160/122 to 180/180. The advert is hidden by either one, so it shows only in the first row.
    const Row rows[] = {
        {false, false, false, false, false, 160, 122, 750, 800},
        {true, false, true, true, false, 160, 122, 900, 700},
        {false, true, true, false, true, 180, 180, 750, 800},
        {true, true, true, true, true, 180, 180, 900, 700},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.global ? "global" : "mainland") + (r.priv ? " private" : ""));
        const ConsoleLowerLayout l = ConsoleLowerLayoutOf(r.global, r.priv);
        EXPECT_EQ(l.advHidden, r.advHidden);
        EXPECT_EQ(l.wifiHidden, r.wifiHidden);
        EXPECT_EQ(l.lowerHidden, r.lowerHidden);
        EXPECT_EQ(l.headHeigh, r.head);
        EXPECT_EQ(l.contentHeigh, r.content);
        EXPECT_EQ(l.recommendTopPadding, r.top);
        EXPECT_EQ(l.recommendBottomPadding, r.bottom);

        // Every area inside the view and the panels' row below the head.
        const ConsoleLowerGeometry g = ConsoleLowerGeometryOf(l);
        // QRect::bottom() is top + height - 1, here 547. With a head of 160 the lower part starts
        // at row 160 and is 388 high; with 180 it is 368 high.
        const QRect view(0, 0, 728, 548);
        EXPECT_EQ(g.head.height(), r.head);
        EXPECT_EQ(g.lower.top(), r.head);
        EXPECT_EQ(g.lower.bottom(), view.bottom());
        // The traffic panel is 8 less than the content height: 114 for 122, and 172 for 180.
        EXPECT_EQ(g.traffic.height() + 8, r.content);
        // These rectangles are relative to the lower part, not the view, so they are held against
        // a rectangle of its size placed at the origin.
        for (const QRect& in : {g.traffic, g.netsource, g.recent, g.adv, g.wifi, g.bottom1})
            EXPECT_TRUE(QRect(QPoint(0, 0), g.lower.size()).contains(in)) << in.x() << "," << in.y();
        EXPECT_FALSE(g.traffic.intersects(g.netsource));
        EXPECT_FALSE(g.recent.intersects(g.adv));
        EXPECT_GE(g.recent.top(), g.traffic.bottom());
        // The card is relative to bottom1, one level deeper than the others. That is why the check
        // against the Wi-Fi entry below adds bottom1.top() first.
        EXPECT_TRUE(QRect(QPoint(0, 0), g.bottom1.size()).contains(g.card));
        // The card at the top of its area where no Wi-Fi entry lies above it,
        // else below the entry.
        if (r.top > r.bottom)
            EXPECT_EQ(g.card.top(), 0);
        else if (!r.lowerHidden)
            EXPECT_GE(g.bottom1.top() + g.card.top(), g.wifi.bottom());
    }
}

TEST(ConsoleLowerAreas, BarTextAndLinkRange)
{
    struct Row {
        std::string content, highlight;
        int start, length;
        bool tappable;
    };
    const std::string due = "您的服务将于3天后到期，请及时续费以免影响使用";
    // The leading 3 is the image character and two spaces before the content. In the second row
    // the highlight begins at index 12 of the content and has 11 characters, so the link is 15 to
    // 25. The emoji takes two UTF-16 positions, and tags and entities count as plain characters.
    // "Renew renew" finds index 6, so case matters. A highlight that isn't found gives -1 and 0
    // yet keeps the bar tappable.
    const Row rows[] = {
        {due, "", -1, 0, false},
        {due, "请及时续费以免影响使用", 3 + 12, 11, true},
        {due, "立即购买", -1, 0, true},
        {"🎉 服务将于今天到期，立即续费", "立即续费", 3 + 12, 4, true},
        {"<b>续费</b> &amp; 立即续费", "立即续费", 3 + 16, 4, true},
        {"Renew renew", "renew", 3 + 6, 5, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.content + " / " + r.highlight);
        const auto t = ConsoleExpiryBarTextOf(r.content, r.highlight);
        ASSERT_TRUE(t.has_value());
        EXPECT_EQ(t->text, QString(QChar(0xFFFC)) + "  " + QString::fromStdString(r.content));
        EXPECT_EQ(t->linkStart, r.start);
        EXPECT_EQ(t->linkLength, r.length);
        EXPECT_EQ(t->tappable, r.tappable);
        // Cutting the text by the range must give back the highlight, which catches an offset that
        // is wrong in step with the row's own numbers.
        if (t->linkStart >= 0) EXPECT_EQ(t->text.mid(t->linkStart, t->linkLength), QString::fromStdString(r.highlight));
    }
    // The highlight alone can't bring up a bar: empty content gives no value at all.
    EXPECT_FALSE(ConsoleExpiryBarTextOf("", "续费").has_value()) << "no content, no bar";
}

}  // namespace
