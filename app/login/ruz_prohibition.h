// The per-user cache of the last prohibition notice, in the standard user
// defaults under "ProhibitionKey1045g_<account name>", and the rule for
// showing an announced notice again.
#pragma once

#include <string>

#include "app/api/models/ruz_prohibition_model.h"

class RuzProhibition {
public:
    // Stores the notice for the user (a notice with the cached one's id
    // replaces it and keeps its alertDate); nothing removes the entry.
    // Nothing for an empty user.
    static void saveProhibition(RuzProhibitionModelPtr notice, const std::string& user);
    // The notice to show now, or nothing: a forced one always; an announced
    // one within its start and end (0: no bound), again only after
    // intervalday days; showing it stamps its alertDate in the cache, and an
    // ended one is removed.
    static RuzProhibitionModelPtr needProhibitionForUser(const std::string& user);

    static RuzProhibitionModelPtr _getProhibitionModelCacheForUser(const std::string& user);
    // "" for an empty user.
    static std::string _prohibitionKeyForUser(const std::string& user);
};
