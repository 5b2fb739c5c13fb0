// links: app_console
// The console's expiry warning bar and its advert link. The first byte picks
// the path; the rest is text.
// 0: a warning's content and highlight (split at the first newline): the bar
//    holds the image, two spaces and the content, and a link range lies
//    inside the text over exactly the highlight.
// 1: a campaign's JSON: the advert's link follows its target, and an address
//    opens inside only as https where the caller wants it inside and trusts it.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "app/console/console_lower_areas.h"
#include "base/json_util.h"

namespace {

void Check(bool ok)
{
    if (!ok) abort();
}

void BarText(const std::string& in)
{
    const size_t cut = in.find('\n');
    const std::string content = in.substr(0, cut);
    const std::string highlight = cut == std::string::npos ? std::string() : in.substr(cut + 1);
    const auto bar = ConsoleExpiryBarTextOf(content, highlight);
    Check(bar.has_value() == !content.empty());
    if (!bar) return;
    const QString c = QString::fromStdString(content);
    Check(bar->text == QString(QChar(0xFFFC)) + QStringLiteral("  ") + c);
    Check(bar->tappable == !highlight.empty());
    if (bar->linkStart < 0) {
        Check(bar->linkLength == 0);
        Check(highlight.empty() || !c.contains(QString::fromStdString(highlight)));
        return;
    }
    Check(bar->linkStart >= ConsoleExpiryBarText::kShift);
    Check(bar->linkLength > 0 && bar->linkStart + bar->linkLength <= bar->text.size());
    Check(bar->text.mid(bar->linkStart, bar->linkLength) == QString::fromStdString(highlight));
}

void AdvertLink(const std::string& in)
{
    Json::Value v;
    if (!ZvParseJson(in, v)) return;
    const ZovoAdvertisingModelPtr campaign = ZovoAdvertisingModel::modelWithDictionary(v);
    const ConsoleAdvertChoice choice = ConsoleAdvertChoiceOf(campaign);
    const auto ad = campaign ? campaign->advertisement() : nullptr;
    Check(choice.hasMedia == (ad && ad->media));
    if (!choice.hasMedia) {
        Check(choice.link.empty());
        return;
    }
    const std::string target = ad->target.value_or("");
    if (target != "_self" && target != "_blank") Check(choice.link.empty() && choice.internal);
    for (bool want : {false, true})
        for (bool trusted : {false, true}) {
            const ConsoleRoute r = ConsoleRouteOf(choice.link, want, trusted);
            const std::string scheme = ConsoleSchemeOf(choice.link);
            if (r == ConsoleRoute::kInside) Check(want && trusted && scheme == "https");
            if (r != ConsoleRoute::kNothing) Check(scheme == "https" || scheme == "http");
        }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] % 2 == 0)
        BarText(rest);
    else
        AdvertLink(rest);
    return 0;
}
