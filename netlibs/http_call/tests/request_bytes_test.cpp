#include <gtest/gtest.h>

#include <string>

#include "netlibs/http_call/cookie.h"
#include "netlibs/http_call/http_object.h"
#include "netlibs/http_call/redact.h"
#include "netlibs/http_call/request_writer.h"
#include "netlibs/http_call/url_parts.h"
#include "netlibs/http_call/tests/test_request.h"

namespace {

using TestRequest = http_test::Request;

// Writes the request bytes the way a call item does.
std::string Bytes(TestRequest& req)
{
    http::url_parts u = http::split_url(req.url());
    std::string host = u.host + (u.port.empty() ? "" : ":" + u.port);
    std::string data;
    return http::write_request(&req, u.path, u.query, host, data).wire;
}

struct UserAgent {
    explicit UserAgent(const char* ua) { http::set_user_agent(ua); }
    ~UserAgent() { http::set_user_agent(nullptr); }
};

TEST(RequestBytes, WebApiGetMatchesTheWorkedExample)
{
    UserAgent ua("zv-test/1");
    CRefObj<TestRequest> req(new TestRequest("https://api.example.test/client/v2/visitor/get-info"));
    req->add_header("Authorization", "Bearer tok123", false);
    req->add_header("Content-Type", "application/json", false);
    EXPECT_EQ(Bytes(*req),
              "GET /client/v2/visitor/get-info HTTP/1.1\r\n"
              "Authorization: Bearer tok123\r\n"
              "Content-Type: application/json\r\n"
              "Accept: */*\r\n"
              "Host: api.example.test\r\n"
              "User-Agent: zv-test/1\r\n"
              "\r\n");
}

TEST(RequestBytes, JsonPostMatchesTheWorkedExample)
{
    UserAgent ua("zv-test/1");
    CRefObj<TestRequest> req(new TestRequest("https://api2.example.test/client/v2/visitor/login"));
    req->SetMothod(http::HTTP_POST);
    req->add_header("Content-Type", "application/json", false);
    req->add_header("X-2FA", "1", false);
    req->add_header("X-Funcs", "otp", false);
    req->add_header("X-Security", "sec", false);
    req->add_param("uid", "42");
    req->add_param("remember", true);
    std::string body = "{\n   \"remember\" : \"1\",\n   \"uid\" : \"42\"\n}\n";
    EXPECT_EQ(Bytes(*req),
              "POST /client/v2/visitor/login HTTP/1.1\r\n"
              "Content-Type: application/json\r\n"
              "X-2FA: 1\r\n"
              "X-Funcs: otp\r\n"
              "X-Security: sec\r\n"
              "Accept: */*\r\n"
              "Host: api2.example.test\r\n"
              "User-Agent: zv-test/1\r\n"
              "Content-Length: " + std::to_string(body.size()) + "\r\n"
              "\r\n" + body);
}

TEST(RequestBytes, FormPostMatchesTheWorkedExample)
{
    UserAgent ua("zv-test/1");
    CRefObj<TestRequest> req(new TestRequest("https://127.0.0.1:13233/post_params"));
    req->SetMothod(http::HTTP_POST);
    req->add_param("b", 2);
    req->add_param("a", "x y");
    EXPECT_EQ(Bytes(*req),
              "POST /post_params HTTP/1.1\r\n"
              "Accept: */*\r\n"
              "Host: 127.0.0.1:13233\r\n"
              "User-Agent: zv-test/1\r\n"
              "Content-Type: application/x-www-form-urlencoded\r\n"
              "Content-Length: 12\r\n"
              "\r\n"
              "b=2&a=x%20y&");
}

TEST(RequestBytes, HeadersComeOutInByteOrderBeforeTheDefaults)
{
    CRefObj<TestRequest> req(new TestRequest("http://order.example.test/p"));
    for (const char* h : {"X-Security", "X-Funcs", "X-ClientID", "X-2FA", "Content-Type", "Authorization", "host"})
        req->add_header(h, "v", false);
    std::string b = Bytes(*req);
    std::string want_order[] = {"Authorization:", "Content-Type:", "X-2FA:", "X-ClientID:", "X-Funcs:", "X-Security:",
                                "host:", "Accept:", "Host:", "User-Agent:"};
    size_t at = 0;
    for (const auto& w : want_order) {
        size_t p = b.find("\r\n" + w, at);
        ASSERT_NE(p, std::string::npos) << w;
        at = p + 1;
    }
}

TEST(RequestBytes, QueryAndContentLengthRules)
{
    struct Case {
        http::call_method m;
        const char* line;
        bool has_length;
    };
    const Case cases[] = {
        {http::HTTP_GET, "GET /p HTTP/1.1\r\n", false},
        {http::HTTP_POST, "POST /p?q=1 HTTP/1.1\r\n", true},
        {http::HTTP_PUT, "PUT /p HTTP/1.1\r\n", true},
        {http::HTTP_PATCH, "PATCH /p HTTP/1.1\r\n", true},
        {http::HTTP_DELETE, "DELETE /p HTTP/1.1\r\n", true},
    };
    for (const auto& c : cases) {
        CRefObj<TestRequest> req(new TestRequest("http://q.example.test/p?q=1"));
        req->SetMothod(c.m);
        std::string b = Bytes(*req);
        EXPECT_EQ(b.substr(0, b.find("\r\n") + 2), c.line);
        EXPECT_EQ(b.find("Content-Length: 0\r\n") != std::string::npos, c.has_length) << c.line;
        EXPECT_NE(b.find("Content-Type: application/x-www-form-urlencoded\r\n"), std::string::npos);
    }
    // A caller that asks for it keeps the URL's query on every method.
    for (const auto& c : cases) {
        CRefObj<TestRequest> req(new TestRequest("http://q.example.test/p?q=1"));
        req->SetMothod(c.m);
        req->set_url_query_always(true);
        std::string b = Bytes(*req);
        std::string line = b.substr(0, b.find(" HTTP/1.1"));
        if (c.m == http::HTTP_GET)
            EXPECT_EQ(line, "GET /p");
        else
            EXPECT_EQ(line.substr(line.find(' ')), " /p?q=1") << c.line;
    }
    CRefObj<TestRequest> get(new TestRequest("http://q.example.test/p?q=1"));
    get->add_param("x", "1");
    std::string b = Bytes(*get);
    EXPECT_EQ(b.substr(0, b.find("\r\n")), "GET /p?x=1& HTTP/1.1");
}

TEST(RequestBytes, ParametersRenderAsFormOrJson)
{
    http::parameters p;
    p.add_item("b", "2");
    p.add_item("a", "1");
    p.add_item("b", "3");
    EXPECT_EQ(p.to_string(nullptr), "b=2&a=1&b=3&");
    EXPECT_EQ(p.to_string("Application/JSON"), "{\n   \"a\" : \"1\",\n   \"b\" : \"3\"\n}\n");
    EXPECT_EQ(p.to_string("application/json; charset=utf-8"), "b=2&a=1&b=3&");
    http::parameters empty;
    EXPECT_EQ(empty.to_string("application/json"), "");
}

TEST(RequestBytes, ServerKeys)
{
    struct Case {
        const char* url;
        const char* key;
    };
    const Case cases[] = {
        {"https://h/a", "https://h:443"},   {"https://h:443/a", "https://h:443"}, {"http://h", "http://h:80"},
        {"HTTPS://h/a", "HTTPS://h:80"},    {"https://h:8443", "https://h:8443"}, {"h/a", "://h:80"},
        {"", ""},                           {"https://h:443", "https://h:443"},
    };
    for (const auto& c : cases) EXPECT_EQ(http::get_chost(c.url), c.key) << c.url;
}

TEST(RequestBytes, ErrorTextsAndSequenceIds)
{
    EXPECT_STREQ(http::str_error(0), "ok");
    EXPECT_STREQ(http::str_error(-4), "invalid argument");
    EXPECT_STREQ(http::str_error(-6), "net timeout");
    EXPECT_STREQ(http::str_error(-11), "bad client ca");
    for (int c : {-10, -5, -3, -2, 1}) EXPECT_STREQ(http::str_error(c), "unkown error");
    CRefObj<TestRequest> a(new TestRequest("")), b(new TestRequest(""));
    EXPECT_EQ(b->seq_id(), a->seq_id() + 1);
    EXPECT_GE(a->seq_id(), 1u);
}

TEST(Cookies, OnlyTheLeadingPairIsACookie)
{
    const std::string key = "https://cookie1.example.test:443";
    http::cookie_set(key, "sid=abc; Path=/; HttpOnly");
    http::cookie_set(key, "a=1; path=/; expires=x; httponly; SameSite=Lax; Secure; Max-Age=3; Domain=d");
    http::cookie_set(key, "Path=/x");
    http::cookie_set(key, "v=x=y; Path=/");
    std::string out;
    http::cookie_get(key, out);
    EXPECT_EQ(out, "a=1; sid=abc; v=x=y");
}

TEST(Cookies, LaterValueReplacesAndTheNextRequestCarriesThem)
{
    CRefObj<TestRequest> req(new TestRequest("https://cookie2.example.test/p"));
    http::cookie_set(req.get(), "a=1");
    http::cookie_set(req.get(), "b=2");
    http::cookie_set(req.get(), "a=3");
    std::string b = Bytes(*req);
    EXPECT_NE(b.find("\r\nCookie: a=3; b=2\r\n\r\n"), std::string::npos);
    // Another port is another server key.
    std::string other;
    http::cookie_get("https://cookie2.example.test:8443/p", other);
    EXPECT_EQ(other, "");
    // An empty key stores nothing.
    http::cookie_set(std::string(), "z=1");
    http::cookie_get(std::string(), other);
    EXPECT_EQ(other, "");
}

TEST(Redaction, SecretsNeverSurviveInLoggedTexts)
{
    std::string msg =
        "POST /login?token=abc&x=1 HTTP/1.1\r\nAuthorization: Bearer SECRET1\r\nCookie: sid=SECRET2\r\n"
        "X-Security: SECRET3\r\nHost: h\r\n\r\n{\n   \"access_token\" : \"SECRET4\",\n   \"password\" : \"SECRET5\",\n"
        "   \"refresh_token\":\"SEC\\\"RET6\", \"n\": {\"token\": 12345}, \"uid\" : \"42\"\n}\n";
    std::string r = http::redact_message(msg);
    for (const char* s : {"SECRET", "RET6", "12345", "token=abc"}) EXPECT_EQ(r.find(s), std::string::npos) << s << "\n" << r;
    EXPECT_NE(r.find("\"uid\" : \"42\""), std::string::npos);
    EXPECT_NE(r.find("Host: h\r\n"), std::string::npos);
    EXPECT_NE(r.find("x=1"), std::string::npos);
    EXPECT_EQ(http::redact_body("user=a&password=p%20w&x=1"), "user=a&password=***&x=1");
    EXPECT_EQ(http::redact_url("https://h/p?a=1&access_token=zz#f"), "https://h/p?a=1&access_token=***#f");
    EXPECT_EQ(http::redact_body("plain text"), "plain text");
    EXPECT_EQ(http::redact_url("https://h/client/v2/security/otp/active/135246?a=1"),
              "https://h/client/v2/security/otp/active/*?a=1");
    EXPECT_EQ(http::redact_path("DELETE /qr/authorizecode/c0de HTTP/1.1"), "DELETE /qr/authorizecode/* HTTP/1.1");
    EXPECT_EQ(http::redact_path("/qr/authorizecode/c0de/x"), "/qr/authorizecode/*/x");
    EXPECT_EQ(http::shown_url("https://h/p?code=1#f", false), "https://h/p");
    EXPECT_EQ(http::shown_url("https://h/p?token=1", true), "https://h/p?token=***");
    EXPECT_EQ(http::shown_url(nullptr, false), "");
    EXPECT_EQ(http::redact_message("POST /p?refresh_token=r1&a=2 HTTP/1.1\r\n"), "POST /p?refresh_token=***&a=2 HTTP/1.1\r\n");
}

TEST(UrlParts, LocationsResolveAgainstTheRequestUrl)
{
    struct Case {
        const char* location;
        const char* want;
    };
    const Case cases[] = {
        {"https://o.test/x", "https://o.test/x"},
        {"//o.test/x", "https://o.test/x"},
        {"/x?y=1", "https://h.test:8443/x?y=1"},
        {"x", "https://h.test:8443/a/x"},
        {"?q=2", "https://h.test:8443/a/b?q=2"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(http::resolve_location("https://h.test:8443/a/b?q=1", c.location), c.want) << c.location;
}

}  // namespace
