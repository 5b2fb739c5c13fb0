/*
 * Keeps one prohibition notice per user in the standard defaults and decides when it is due.
 * Saving stores or removes the archived notice; asking for it reads the entry back, checks type,
 * period and interval, and writes the new showing time. Asking therefore changes the cache, and a
 * second call soon after may return nothing.
 */
#include "app/login/ruz_prohibition.h"

#include "app/foundation/platform/defaults.h"
#include "app/foundation/runtime/runtime.h"

namespace {

int64_t NowSeconds() { return Runtime::Current()->WallClockMs() / 1000; }

void Store(const RuzProhibitionModel& notice, const std::string& key)
{
    // An empty archive is not written, so an earlier entry stays in place.
    const std::string bytes = notice.archive();
    if (!bytes.empty()) Defaults::Standard()->Set(key, bytes);
}

}  // namespace

std::string RuzProhibition::_prohibitionKeyForUser(const std::string& user)
{
    return user.empty() ? std::string() : "ProhibitionKey1045g_" + user;
}

RuzProhibitionModelPtr RuzProhibition::_getProhibitionModelCacheForUser(const std::string& user)
{
    const std::string key = _prohibitionKeyForUser(user);
    if (key.empty()) return nullptr;
    const Json::Value stored = Defaults::Standard()->Object(key);
    if (!stored.isString()) return nullptr;
    return RuzProhibitionModel::initWithData(stored.asString());
}

void RuzProhibition::saveProhibition(RuzProhibitionModelPtr notice, const std::string& user)
{
    const std::string key = _prohibitionKeyForUser(user);
    if (key.empty()) return;
    if (!notice) {
        Defaults::Standard()->Remove(key);
        return;
    }
    // The same notice again: the server's newer text is kept, and so is the
    // time it was last shown, so the interval between showings still holds.
    RuzProhibitionModel fresh = *notice;
    // A different notice keeps the alertDate it came with.
    if (auto cached = _getProhibitionModelCacheForUser(user); cached && cached->sameNotice(*notice))
        fresh.alertDate = cached->alertDate;
    Store(fresh, key);
}

RuzProhibitionModelPtr RuzProhibition::needProhibitionForUser(const std::string& user)
{
    RuzProhibitionModelPtr cached = _getProhibitionModelCacheForUser(user);
    if (!cached) return nullptr;
    // Type 2 skips the period and interval checks and is not stamped.
    if (cached->ruzProhibitionType == 2) return cached;
    auto notice = std::make_shared<RuzProhibitionModel>(*cached);
    const int64_t now = NowSeconds();
    // A notice whose start lies ahead stays cached for a later call.
    if (notice->start_timestamp != 0 && notice->start_timestamp > now) return nullptr;
    // The end second itself still counts as inside the period.
    if (notice->end_timestamp != 0 && now > notice->end_timestamp) {
        Defaults::Standard()->Remove(_prohibitionKeyForUser(user));
        return nullptr;
    }
    // Shown before: again only after the interval; a bound of 0 is none.
    if (notice->alertDate && now - *notice->alertDate < notice->intervalday * 86400) return nullptr;
    // With intervalday 2 the next showing waits 172800 seconds: after 172799 nothing is returned,
    // after 172800 the notice is.
    notice->alertDate = now;
    Store(*notice, _prohibitionKeyForUser(user));
    return notice;
}
