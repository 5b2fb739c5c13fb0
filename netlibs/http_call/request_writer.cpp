/*
 * Composes the request in one pass: the request line by method, the merged headers, defaults for
 * those the caller left out, cookies, the blank line and the body. The parameter text serves two
 * purposes, as the query of a GET and as the body of the other methods. It is settled first
 * because both the request line and Content-Length depend on it.
 */
#include "netlibs/http_call/request_writer.h"

namespace http {

request_text write_request(ihttp_object3* req, const std::string& path, const std::string& query,
                           const std::string& host_text, std::string& data_text)
{
    request_text out;
    // Text passed in by the caller wins; data() is asked only when there is none, and the result
    // goes back through the reference.
    if (data_text.empty()) {
        const char* d = req->data();
        if (d) data_text = d;
    }
    call_method m = req->method();
    std::string line;
    switch (m) {
    case HTTP_GET:
        line = "GET " + path;
        // Taken before the parameters are appended, so a GET's log line shows the path alone.
        out.log_line = line + " HTTP/1.1\r\n";
        if (!data_text.empty()) line += "?" + data_text;
        break;
    case HTTP_PUT: line = "PUT " + path; break;
    case HTTP_PATCH: line = "PATCH " + path; break;
    case HTTP_DELETE: line = "DELETE " + path; break;
    default:
        line = "POST " + path;
        if (!query.empty()) line += "?" + query;
        break;
    }
    // A caller that builds its own URLs keeps their query on every method.
    if (req->url_query_always() && m != HTTP_GET && m != HTTP_POST && !query.empty()) line += "?" + query;
    if (m != HTTP_GET) out.log_line = line + " HTTP/1.1\r\n";

    std::string& w = out.wire;
    w = line + " HTTP/1.1\r\n";
    // A copy, so the request's own headers replace defaults of the same name here without changing
    // the process-wide map.
    header_map merged = default_headers();
    for (const auto& [name, value] : req->headers()) merged[name] = value;
    bool has_host = false, has_accept = false, has_ua = false;
    std::string content_type;
    for (const auto& [name, value] : merged) {
        w += name + ": " + value + "\r\n";
        if (name == "Host") has_host = true;
        else if (name == "Accept") has_accept = true;
        else if (name == "User-Agent") has_ua = true;
        else if (name == "Content-Type") content_type = value;
    }
    if (!has_accept) w += "Accept: */*\r\n";
    if (!has_host) w += "Host: " + host_text + "\r\n";
    if (!has_ua) {
        std::string ua = req->user_agent();
        w += "User-Agent: " + (ua.empty() ? user_agent() : ua) + "\r\n";
    }
    if (content_type.empty()) w += "Content-Type: application/x-www-form-urlencoded\r\n";
    // Sent even for an empty body, as "Content-Length: 0".
    if (m != HTTP_GET) w += "Content-Length: " + std::to_string(data_text.size()) + "\r\n";
    std::string cookies;
    cookie_get(req, cookies);
    if (!cookies.empty()) w += "Cookie: " + cookies + "\r\n";
    w += "\r\n";
    if (m != HTTP_GET) w += data_text;
    return out;
}

}  // namespace http
