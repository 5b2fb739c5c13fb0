// Where an advert's click goes: a link marked internal opens signed in as
// the main window's inset page, the rest in the system browser. A signed-in
// address carries the account's session, so only https addresses of the
// provider's own hosts get one; any other internal link opens in the browser
// without it.
#pragma once

#include <json/value.h>

#include <functional>
#include <string>

// The inset page's request (dialog type 2) for a signed-in address.
using RuzAdvertInsetPresenter = std::function<void(const Json::Value& args)>;

// True for an https address on one of the provider's hosts, without a user part.
bool RuzAdvertLinkMaySignOn(const std::string& url);

// Opens `url` for the owner tagged `tag` (its log lines). With `internal`
// and a provider address it asks for the single-sign-on address and, when
// one comes, posts `present` to the main queue with {"url", "needback": "1"};
// without one nothing opens. Otherwise the web-page router opens `url` in the
// browser.
void RuzOpenAdvertLink(const std::string& tag, const std::string& url, bool internal,
                       RuzAdvertInsetPresenter present);
