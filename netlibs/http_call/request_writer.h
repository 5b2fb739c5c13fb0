// Turns a request object into the exact HTTP/1.1 bytes sent on the connection.
#pragma once

#include <string>

#include "netlibs/http_call/http_object.h"

namespace http {

struct request_text {
    std::string wire;      // what goes on the connection
    std::string log_line;  // the request line, for the info log
};

// path and query are the URL's; host_text is the host plus ":port" when the URL
// names one; data_text is filled from the request's data() when empty.
request_text write_request(ihttp_object3* req, const std::string& path, const std::string& query,
                           const std::string& host_text, std::string& data_text);

}  // namespace http
