// The rules behind the console's lower areas and its expiry warning bar, as
// plain functions the screen applies and the tests and the fuzz target read:
// the advert's link and image from a campaign, where a server address may
// open (inside the program with the user's session, in the plain browser, or
// not at all), which areas show by region and private domain with their
// sizes and frames, and the bar's text with its link range.
#pragma once

#include <QRect>
#include <QString>

#include <optional>
#include <string>

#include "app/api/advertising/zovo_advertising_model.h"

// What the console shows and opens for a campaign.
struct ConsoleAdvertChoice {
    // Only a campaign whose advertisement has a media changes the advert.
    bool hasMedia = false;
    std::string mediaUrl;
    // The link a tap opens ("" none) and whether the program opens it inside.
    std::string link;
    bool internal = true;
};
// "_self": the tracking address, inside; "_blank": the tracking address,
// outside; any other target: no link.
ConsoleAdvertChoice ConsoleAdvertChoiceOf(const ZovoAdvertisingModelPtr& campaign);

// Where a server address may go.
enum class ConsoleRoute {
    kNothing,  // no address, or a scheme other than http and https
    kBrowser,  // the system browser, without the user's tokens
    kInside,   // the program's own page or single sign-on (https on a trusted host)
};
// `wantInside`: the caller would open it inside; `trusted`: it is https on a
// provider host (the one trust check of the program).
ConsoleRoute ConsoleRouteOf(const std::string& url, bool wantInside, bool trusted);
// The scheme of an absolute address in lower case, "" when it has none.
std::string ConsoleSchemeOf(const std::string& url);

// The lower areas by region and private domain.
struct ConsoleLowerLayout {
    bool advHidden = false;    // the advert area
    bool wifiHidden = false;   // the Wi-Fi entry
    bool lowerHidden = false;  // the area of the recommendation card
    int headHeigh = 160;       // the head (greeting, status line, notice)
    int contentHeigh = 122;    // the row of the traffic and resource panels
    // The card's padding to the top and to the bottom of its area: the
    // higher priority holds, the other gives way.
    int recommendTopPadding = 750;
    int recommendBottomPadding = 800;
};
ConsoleLowerLayout ConsoleLowerLayoutOf(bool global, bool privateDomain);

// The frames of the console's areas (the console's view is 728 x 548).
struct ConsoleLowerGeometry {
    QRect head, lower;           // the head and the rest, in the view
    QRect traffic, netsource;    // in `lower`
    QRect recent, adv, wifi;     // in `lower`
    QRect bottom1, card;         // the card's area in `lower`, the card in it
};
ConsoleLowerGeometry ConsoleLowerGeometryOf(const ConsoleLowerLayout& layout);

// The expiry warning bar's text: the image (one U+FFFC), two spaces and the
// content; the highlight's first occurrence in the content, shifted past
// them, is the link (UTF-16 positions). Nothing without content.
struct ConsoleExpiryBarText {
    static constexpr int kShift = 3;
    QString text;
    int linkStart = -1;  // -1: no link
    int linkLength = 0;
    // Tappable while the tips have a highlight, found in the content or not.
    bool tappable = false;
};
std::optional<ConsoleExpiryBarText> ConsoleExpiryBarTextOf(const std::string& content, const std::string& highlight);
