// What an operation of the service knows about the HTTP request behind it.
#pragma once

#include <string>

namespace localauth {

struct RequestContext {
    // X-Forwarded-Host when the request carries one, else its Host.
    std::string host;
    // The Referer header; empty when absent.
    std::string referer;
};

}  // namespace localauth
