/*
 * Computes what the console's lower areas show from plain arguments, with no state kept between
 * calls. ConsoleLowerLayoutOf turns region and private domain into flags, heights and paddings,
 * and ConsoleLowerGeometryOf turns those heights and paddings into frames. ConsoleAdvertChoiceOf
 * yields a link with an inside or outside wish, the kind of input ConsoleRouteOf judges before an
 * address is opened.
 */
#include "app/console/console_lower_areas.h"

#include <QUrl>

#include <algorithm>

namespace {

constexpr int kViewWidth = 728;
constexpr int kViewHeight = 548;
constexpr int kMargin = 24;
constexpr int kGap = 8;
// Two equal columns between the margins: (728 - 48 - 8) / 2 = 336.
constexpr int kColumnWidth = (kViewWidth - 2 * kMargin - kGap) / 2;
constexpr int kRecentHeight = 108;
constexpr int kWifiHeight = 64;
constexpr int kCardHeight = 178;

}  // namespace

ConsoleAdvertChoice ConsoleAdvertChoiceOf(const ZovoAdvertisingModelPtr& campaign)
{
    ConsoleAdvertChoice c;
    ZovoAdvertisingAdvertisementsModelPtr a = campaign ? campaign->advertisement() : nullptr;
    if (!a || !a->media) return c;
    c.hasMedia = true;
    c.mediaUrl = a->media->media_url.value_or("");
    const std::string target = a->target.value_or("");
    // Any other target leaves `internal` at its default of true with an empty link, so the link
    // has to be checked before the flag means anything.
    if (target == "_self" || target == "_blank") {
        c.link = a->track_url.value_or("");
        c.internal = target == "_self";
    }
    return c;
}

std::string ConsoleSchemeOf(const std::string& url)
{
    const QUrl u(QString::fromStdString(url), QUrl::StrictMode);
    if (!u.isValid() || u.isRelative()) return {};
    return u.scheme().toLower().toStdString();
}

ConsoleRoute ConsoleRouteOf(const std::string& url, bool wantInside, bool trusted)
{
    const std::string scheme = ConsoleSchemeOf(url);
    if (scheme != "http" && scheme != "https") return ConsoleRoute::kNothing;
    if (QUrl(QString::fromStdString(url)).host().isEmpty()) return ConsoleRoute::kNothing;
    // The session's tokens go only to https on a provider host.
    if (wantInside && trusted && scheme == "https") return ConsoleRoute::kInside;
    return ConsoleRoute::kBrowser;
}

ConsoleLowerLayout ConsoleLowerLayoutOf(bool global, bool privateDomain)
{
    ConsoleLowerLayout l;
    l.advHidden = global || privateDomain;
    l.wifiHidden = global;
    l.lowerHidden = privateDomain;
    l.headHeigh = privateDomain ? 180 : 160;
    l.contentHeigh = privateDomain ? 180 : 122;
    l.recommendTopPadding = global ? 900 : 750;
    l.recommendBottomPadding = global ? 700 : 800;
    return l;
}

// With the default layout the head takes 160 and `lower` 388. The panels are 114 high, and 388 -
// 122 - 8 leaves 258 for the rest. The advert starts at 122 + 108 + 8 = 238 and is 142 high; the
// card, 178 high, sits at 258 - 178 = 80 in its area, clear of the 64 of the Wi-Fi entry.
ConsoleLowerGeometry ConsoleLowerGeometryOf(const ConsoleLowerLayout& l)
{
    ConsoleLowerGeometry g;
    const int head = std::clamp(l.headHeigh, 0, kViewHeight);
    const int content = std::clamp(l.contentHeigh, kGap, kViewHeight - head);
    g.head = QRect(0, 0, kViewWidth, head);
    g.lower = QRect(0, head, kViewWidth, kViewHeight - head);
    const int right = kMargin + kColumnWidth + kGap;
    g.traffic = QRect(kMargin, 0, kColumnWidth, content - kGap);
    g.netsource = QRect(right, 0, kColumnWidth, content - kGap);
    // What is left below the panels' row, less the bottom margin.
    const int top = content;
    const int rest = std::max(0, g.lower.height() - content - kGap);
    g.recent = QRect(kMargin, top, kColumnWidth, std::min(kRecentHeight, rest));
    // The advert gives way first: it shrinks to nothing once `rest` is 116 or less, while the
    // recent area still keeps what there is.
    g.adv = QRect(kMargin, top + kRecentHeight + kGap, kColumnWidth, std::max(0, rest - kRecentHeight - kGap));
    g.wifi = QRect(right, top, kColumnWidth, std::min(kWifiHeight, rest));
    g.bottom1 = QRect(right, top, kColumnWidth, rest);
    // The card keeps to the top of its area when that padding holds (no
    // Wi-Fi entry above it), else to the bottom, below the Wi-Fi entry.
    const int cardHeight = std::min(kCardHeight, rest);
    const bool toTop = l.recommendTopPadding > l.recommendBottomPadding;
    g.card = QRect(0, toTop ? 0 : rest - cardHeight, kColumnWidth, cardHeight);
    return g;
}

std::optional<ConsoleExpiryBarText> ConsoleExpiryBarTextOf(const std::string& content, const std::string& highlight)
{
    const QString c = QString::fromStdString(content);
    if (c.isEmpty()) return std::nullopt;
    ConsoleExpiryBarText t;
    t.text = QString(QChar(0xFFFC)) + QStringLiteral("  ") + c;
    const QString h = QString::fromStdString(highlight);
    if (!h.isEmpty()) {
        t.tappable = true;
        const qsizetype at = c.indexOf(h);
        if (at >= 0) {
            // The search ran on the content alone, so its index is moved past the image and the
            // two spaces: "renew" in "Expires soon, renew" is found at 14 and linked from 17.
            t.linkStart = int(at) + ConsoleExpiryBarText::kShift;
            t.linkLength = int(h.size());
        }
    }
    return t;
}
