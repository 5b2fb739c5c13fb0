// The WeChat QR-code window's reading of a navigation: whether it is the
// web API's QR-code callback (a main-frame https navigation to the
// authorisation link's own host and port whose path holds
// "client/v2/qrcode") and the code it carries. A look-alike in a query, a
// fragment or on another host is no callback.
#pragma once

#include <optional>
#include <string>

namespace wechaturl {

// The first query item named `name` (any case), percent-decoded; empty
// when there is none.
std::string QueryItem(const std::string& url, const std::string& name);

// Nothing when `navigation` is no callback for the window opened on `link`;
// else the callback's "code" (empty when it carries none).
std::optional<std::string> CallbackCode(const std::string& link, const std::string& navigation, bool isMainFrame);

}  // namespace wechaturl
