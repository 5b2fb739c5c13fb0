/*
 * Answers HTTP requests and queues WebSocket texts from a JSON fixture, standing in for a web
 * service during tests. A request enters through Handle, which looks for an override of its method
 * and path, else lets Dispatch choose an endpoint, and then records the request with its status.
 * Sign-ins put access tokens into a shared grant table; bearer checks and refreshes look them up
 * there, and text from the fixture passes through Substitute so that it carries the peer's own
 * address. One non-recursive mutex guards this state: Handle holds it through Dispatch and Record,
 * so helpers called from there must not call a method that locks it again. A fixture has to be
 * loaded before accounts can be found, and loading another one ends the tokens issued so far.
 */
#include "testing/webapi/fake_webapi.h"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/base64.h"
#include "base/json_util.h"
#include "base/md5.h"
#include "base/urlcode.h"
#include "core/other/global.h"
#include "testing/httpserver/test_http_server.h"
#include "testing/webapi/client_api.h"
#include "testing/webapi/local_auth_api.h"
#include "testing/webapi/user_code_api.h"
#include "vpn/vpn_json.h"

namespace zv_test {

namespace {

std::string Md5Hex(const std::string& text) { return md5_encode2(text.c_str(), static_cast<int>(text.size())); }

// The text carries no trailing line feed, so Record can end its lines itself and MakeToken can
// encode and hash the very same bytes.
std::string Compact(const Json::Value& v)
{
    std::string text = VpnCompactJson(v);
    text.pop_back();  // the line feed
    return text;
}

WebReply JsonReply(int status, const Json::Value& v) { return WebReply{status, "application/json", Compact(v), {}, {}}; }

// Names of headers and body members that carry a credential.
bool IsSecretName(std::string name)
{
    // The name is a copy, so lowering its case leaves the caller's text alone. The cast to
    // unsigned char matters because tolower is undefined for negative char values.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // A part of the name is enough: "package-token" matches through "token", "packagekey" through
    // "key" and "X-Auth" through "auth". A harmless name that contains one of these words is
    // hidden as well.
    for (const char* s : {"authorization", "password", "pwd", "token", "code", "key", "secret", "auth", "cookie"})
        if (name.find(s) != std::string::npos) return true;
    return false;
}

// The length is kept so that a reader of the record can still tell an empty value, "<0 bytes>",
// from one that was sent. It counts bytes, not characters.
std::string Redacted(const std::string& value) { return "<" + std::to_string(value.size()) + " bytes>"; }

// Every member that names a credential, at any depth, replaced by its length.
void RedactSecrets(Json::Value& v)
{
    // Only a text under a secret name is replaced; an object or array there is walked, and its
    // members are judged by their own names. {"code": "1234", "user": {"pwd": "ab"}} becomes
    // {"code": "<4 bytes>", "user": {"pwd": "<2 bytes>"}}.
    if (v.isObject()) {
        for (const std::string& name : v.getMemberNames()) {
            Json::Value& member = v[name];
            if (IsSecretName(name) && member.isString())
                member = Redacted(member.asString());
            else
                RedactSecrets(member);
        }
    } else if (v.isArray()) {
        for (Json::Value& e : v) RedactSecrets(e);
    }
}

// A path segment that is a one-time code (second-factor activation, an
// authorization-code address) replaced by its length.
std::string RedactedPath(const std::string& path)
{
    std::string shown = path;
    for (const char* marker : {"/security/otp/active/", "/authorizecode/"}) {
        const size_t at = shown.find(marker);
        if (at == std::string::npos) continue;
        const size_t from = at + std::string(marker).size();
        // The code runs to the next slash, or to the end of the path when none follows:
        // "/security/otp/active/123456/x" is shown as "/security/otp/active/<6 bytes>/x". What
        // stands before and after the segment stays readable.
        const size_t end = shown.find('/', from);
        const size_t len = (end == std::string::npos ? shown.size() : end) - from;
        shown.replace(from, len, Redacted(shown.substr(from, len)));
    }
    return shown;
}

WebReply Refused(int status, int code, const std::string& message)
{
    Json::Value v(Json::objectValue);
    v["code"] = code;
    v["message"] = message;
    return JsonReply(status, v);
}

WebReply Ok() { return JsonReply(200, Json::Value(Json::objectValue)); }

// Searching backwards from position 0 can only match at the very start, so the rest of a long text
// is not scanned.
bool StartsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

// A collect token as the analytics endpoint checks it: Base64 of
// "SHA1:" + B + ";" + D, D the Base64 SHA-1 of B followed by the key, B the
// Base64 of {"device_id": "...", "time": N}.
bool CollectTokenValid(const std::string& token, const std::string& key)
{
    std::string text;
    if (!Base64Decode(token, text) || !StartsWith(text, "SHA1:")) return false;
    const size_t semi = text.find(';');
    if (semi == std::string::npos) return false;
    // Five characters skip "SHA1:". The first semicolon ends B without doubt, because the Base64
    // alphabet has none.
    const std::string b = text.substr(5, semi - 5);
    const std::string d = text.substr(semi + 1);
    // The digest covers B as it was sent, still in Base64, followed directly by the key. Decoding
    // B first and hashing the document would give another digest.
    const std::string signed_text = b + key;
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(signed_text.data()), signed_text.size(), digest);
    if (d != Base64Encode(std::string(reinterpret_cast<const char*>(digest), sizeof digest))) return false;
    std::string doc;
    Json::Value v;
    // The document is decoded only after its digest matched. A missing member reads as null here
    // and so fails the type tests of the next line.
    if (!Base64Decode(b, doc) || !VpnParseJson(doc, v) || !v.isObject()) return false;
    return v["device_id"].isString() && !v["device_id"].asString().empty() && v["time"].isIntegral();
}

}  // namespace

// Names compare without regard to case, and the first match wins. A header that was not sent and
// one sent empty both give an empty text; has_header tells them apart.
std::string WebRequest::header(const std::string& name) const
{
    for (const auto& [key, value] : headers)
        if (key.size() == name.size() && strcasecmp(key.c_str(), name.c_str()) == 0) return value;
    return std::string();
}

bool WebRequest::has_header(const std::string& name) const
{
    for (const auto& [key, value] : headers)
        if (key.size() == name.size() && strcasecmp(key.c_str(), name.c_str()) == 0) return true;
    return false;
}

// Names and values are decoded after the split, so an encoded "&" or "=" stays part of its value.
// A piece without "=" gets an empty value, empty pieces are skipped and the last of a repeated
// name wins: "a=1&&b&a=2" gives a = "2" and b = "".
std::map<std::string, std::string> WebRequest::query_params() const
{
    std::map<std::string, std::string> out;
    std::istringstream in(query);
    std::string item;
    while (std::getline(in, item, '&')) {
        if (item.empty()) continue;
        size_t eq = item.find('=');
        out[url_decode(item.substr(0, eq))] = eq == std::string::npos ? "" : url_decode(item.substr(eq + 1));
    }
    return out;
}

// A body that does not parse gives a fresh null value, so nothing half-read gets out. Callers such
// as Login and Refresh test isObject() before they index it, since jsoncpp raises when a text or
// number is indexed by name.
Json::Value WebRequest::json() const
{
    Json::Value v;
    if (!VpnParseJson(body, v)) return Json::Value();
    return v;
}

std::string CompactJson(const Json::Value& v) { return Compact(v); }

WebReply JsonWebReply(int status, const Json::Value& v) { return JsonReply(status, v); }

// One sign-in identity of the fixture. The whole entry stays in spec for the endpoints to read;
// the name and password are taken out because lookups and sign-ins compare them as text.
struct FakeWebApi::Account {
    Json::Value spec;
    std::string name;
    std::string password;
};

namespace {

// One login key for the process, made when a request first needs it: a
// 2048-bit key costs a search for primes, and a relay-only peer or a
// control client never uses it.
EVP_PKEY* SharedLoginKey()
{
    // The static is initialised once even when several threads arrive together, and the key is
    // kept until the process ends. A failed generation leaves a null pointer that is not tried
    // again, so users of the key test it for null.
    static EVP_PKEY* key = EVP_RSA_gen(2048);
    return key;
}

// The PEM text of the shared key, built on the first call and then reused by each peer in the
// process. It is empty when the key or the memory BIO could not be made.
const std::string& SharedLoginPublicPem()
{
    static const std::string pem = [] {
        std::string text;
        EVP_PKEY* key = SharedLoginKey();
        std::unique_ptr<BIO, int (*)(BIO*)> bio(BIO_new(BIO_s_mem()), BIO_free);
        if (key && bio && PEM_write_bio_PUBKEY(bio.get(), key) == 1) {
            char* data = nullptr;
            // The pointer obtained here belongs to the BIO, so the bytes are copied into the
            // string before the BIO is released at the end of the lambda.
            long len = BIO_get_mem_data(bio.get(), &data);
            text.assign(data, static_cast<size_t>(len));
        }
        return text;
    }();
    return pem;
}

}  // namespace

FakeWebApi::FakeWebApi()
    : local_auth_(std::make_unique<LocalAuthApi>()),
      client_api_(std::make_unique<ClientApi>())
{
}

std::string FakeWebApi::PublicKeyPem() const
{
    return SharedLoginPublicPem();
}

// The destructor is defined here because destroying the account list needs the full definition of
// Account, which stands in this source and not in the class declaration.
FakeWebApi::~FakeWebApi() = default;

bool FakeWebApi::LoadFixture(const std::string& path, std::string& error)
{
    std::string text;
    if (!ReadWholeFile(path, text)) {
        error = "cannot open fixture " + path;
        return false;
    }
    return LoadFixtureText(text, error);
}

// Works on local copies first and takes the lock only once the accounts and overrides have been
// read. A text that is malformed, or lacks a needed member, therefore leaves the running peer as
// it was and only fills the error.
bool FakeWebApi::LoadFixtureText(const std::string& text, std::string& error)
{
    Json::Value root;
    if (!VpnParseJson(text, root) || !root.isObject()) {
        error = "fixture is not a JSON object";
        return false;
    }
    std::vector<Account> accounts;
    std::map<std::pair<std::string, std::string>, Override> overrides;
    try {
        // A missing "accounts" or "overrides" section reads as null and the loop runs zero times.
        // A member of an unusable type makes jsoncpp raise, which the handler below turns into an
        // error text.
        for (const Json::Value& a : root["accounts"]) {
            if (!a.isObject() || !a["account"].isString()) {
                error = "every account needs an \"account\" text";
                return false;
            }
            accounts.push_back(Account{a, a["account"].asString(), a["password"].asString()});
        }
        for (const Json::Value& o : root["overrides"]) {
            if (!o.isObject() || !o["path"].isString()) {
                error = "every override needs a \"path\" text";
                return false;
            }
            // Method and path together are the key, so a later entry for the same pair replaces
            // the earlier one. The default status 0 means that the entry carries no answer: Handle
            // then dispatches normally and applies only the delay.
            overrides[{o.get("method", "GET").asString(), o["path"].asString()}] =
                Override{o.get("status", 0).asInt(), o.get("body", "").asString(), o.get("delay_ms", 0).asInt(),
                         o.get("location", "").asString()};
        }
    } catch (const std::exception& e) {
        error = std::string("bad fixture: ") + e.what();
        return false;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    overrides_ = std::move(overrides);
    local_auth_->Load(root["local_auth"]);
    fixture_ = root;
    accounts_ = std::move(accounts);
    // Tokens refer to accounts by name, so they end with the accounts they were issued for.
    // Captcha tokens, one-time OAuth codes and WebSocket channels are not cleared here.
    grants_.clear();
    custom_tokens_.clear();
    client_api_->Reset();
    return true;
}

void FakeWebApi::SetRelayAddress(const std::string& authority)
{
    std::lock_guard<std::mutex> lock(mutex_);
    relay_ = authority;
}

// The fixture's own "key" wins when it is a text. Otherwise the key is derived from the account
// name, so it is the same in each run: account "tom" gets the Base64 of "key-tom".
std::string FakeWebApi::AccountKey(const Json::Value& account)
{
    const Json::Value& key = account["key"];
    if (key.isString()) return key.asString();
    return Base64Encode("key-" + account["account"].asString());
}

void FakeWebApi::SetSelfAddress(const std::string& authority)
{
    std::lock_guard<std::mutex> lock(mutex_);
    self_ = authority;
    local_auth_->SetSelf(authority);
}

void FakeWebApi::SetClock(std::function<int64_t()> now)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Copied here first, because the following line moves the function away. An empty function
    // puts Now() back on the system clock.
    now_ = now;
    local_auth_->SetClock(std::move(now));
}

void FakeWebApi::SetRecordFile(const std::string& path)
{
    std::lock_guard<std::mutex> lock(mutex_);
    record_path_ = path;
}

// Requests call this while the mutex is held, so a clock set by a test must not call back into a
// method of the peer that locks.
int64_t FakeWebApi::Now() const { return now_ ? now_() : static_cast<int64_t>(time(nullptr)); }

// Returns a copy, so the caller can go through it without the lock while further requests arrive.
std::vector<WebRequest> FakeWebApi::Received() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

// The path has to match exactly as it was received; the query is held apart from it and plays no
// part in the comparison.
std::vector<WebRequest> FakeWebApi::ReceivedOn(const std::string& path) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<WebRequest> out;
    for (const auto& r : received_)
        if (r.path == path) out.push_back(r);
    return out;
}

void FakeWebApi::ClearReceived()
{
    std::lock_guard<std::mutex> lock(mutex_);
    received_.clear();
}

std::pair<std::string, std::string> FakeWebApi::IssueTokens(const std::string& account)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const Account* a = FindAccount(account);
    if (!a) return {};
    return IssueTokensLocked(*a);
}

// The grant stays in the table with its expiry at 0. BearerAccount then refuses the token, while
// Refresh, which does not look at the expiry, can still trade it for a new pair. Erasing the grant
// would break that refresh.
void FakeWebApi::ExpireAccessToken(const std::string& access_token)
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = grants_.find(access_token);
    if (it != grants_.end()) it->second.expires = 0;
}

// Needs the mutex held by the caller. The list in memory keeps the request as it came, so tests
// can check real values; only the file gets the shortened credentials, and only when a path was
// set.
void FakeWebApi::Record(const WebRequest& r, int status)
{
    received_.push_back(r);
    if (record_path_.empty()) return;
    Json::Value line(Json::objectValue);
    line["method"] = r.method;
    line["path"] = RedactedPath(r.path);
    // The file outlives the run's secrets: a query member that names one is
    // replaced by its length too.
    std::string query;
    // Each piece between "&" signs is judged by the name before its "=", and a piece without "="
    // is copied unchanged. "code=12345&page=2" is written as "code=<5 bytes>&page=2".
    for (size_t at = 0; at <= r.query.size() && !r.query.empty();) {
        const size_t amp = r.query.find('&', at);
        std::string piece = r.query.substr(at, amp == std::string::npos ? std::string::npos : amp - at);
        const size_t eq = piece.find('=');
        if (eq != std::string::npos && IsSecretName(piece.substr(0, eq)))
            piece = piece.substr(0, eq + 1) + Redacted(piece.substr(eq + 1));
        query += (query.empty() ? "" : "&") + piece;
        if (amp == std::string::npos) break;
        at = amp + 1;
    }
    line["query"] = query;
    // The file outlives the run's secrets: credentials are replaced by their length.
    Json::Value headers(Json::arrayValue);
    // Headers are written as [name, value] pairs in an array, because an object would merge
    // headers that share a name.
    for (const auto& [k, v] : r.headers) {
        Json::Value h(Json::arrayValue);
        h.append(k);
        h.append(IsSecretName(k) ? Redacted(v) : v);
        headers.append(h);
    }
    line["headers"] = headers;
    Json::Value body = r.json();
    if (body.isObject()) {
        RedactSecrets(body);
        line["body"] = Compact(body);
    } else {
        // A body that is not a JSON object is written as it came unless it contains "=", as form
        // data does. Then its length stands for the whole body, since its members are not taken
        // apart here.
        line["body"] = r.body.find_first_of("=") == std::string::npos ? r.body : Redacted(r.body);
    }
    line["status"] = status;
    // Opened for appending and closed again for each request, so a reader finds the complete line
    // once Handle has answered, and records of earlier runs stay in the file.
    std::ofstream out(record_path_, std::ios::app | std::ios::binary);
    out << Compact(line) << '\n';
}

WebReply FakeWebApi::Handle(const WebRequest& request)
{
    WebReply reply;
    int delay_ms = 0;
    {
        // The lock covers the lookup, the answer and the record together. Token issue, one-time
        // codes and the order of the recorded list thus stay consistent when several connections
        // send requests at once.
        std::lock_guard<std::mutex> lock(mutex_);
        const auto o = overrides_.find({request.method, request.path});
        if (o != overrides_.end() && o->second.status != 0) {
            reply.status = o->second.status;
            reply.body = o->second.body;
            reply.location = o->second.location;
            // A page stands in for a web page, not for an answer.
            if (reply.body.rfind("<!DOCTYPE", 0) == 0 || reply.body.rfind("<html", 0) == 0)
                reply.content_type = "text/html; charset=utf-8";
        } else {
            // A fixture member of the wrong type makes jsoncpp raise deep inside an endpoint. The
            // test then sees a 500 with the reason, and the request is still recorded.
            try {
                reply = Dispatch(request);
            } catch (const std::exception& e) {
                Json::Value v(Json::objectValue);
                v["error"] = std::string("fixture: ") + e.what();
                reply = JsonReply(500, v);
            }
        }
        // The delay applies to an override with an answer of its own as well as to one with status
        // 0. It is read while the lock is held, as another thread may clear the overrides
        // afterwards. Values are limited to 0 to 60000 ms: 90000 becomes 60000 and -5 becomes 0.
        if (o != overrides_.end()) delay_ms = std::clamp(o->second.delay_ms, 0, 60000);
        Record(request, reply.status);
    }
    // The wait comes after the lock is released, so a slow answer does not hold up other requests.
    // The request is in the record before the wait starts.
    if (delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    return reply;
}

void FakeWebApi::SetOverride(const std::string& method, const std::string& path, int status, const std::string& body,
                             int delay_ms, const std::string& location)
{
    std::lock_guard<std::mutex> lock(mutex_);
    overrides_[{method, path}] = Override{status, body, delay_ms, location};
}

void FakeWebApi::ClearOverrides()
{
    std::lock_guard<std::mutex> lock(mutex_);
    overrides_.clear();
}

// Finds an account by its name or by its mobile number, the first match in fixture order winning.
// The pointer leads into the account list, so it must not be kept past the lock, because loading a
// fixture replaces that list.
const FakeWebApi::Account* FakeWebApi::FindAccount(const std::string& name) const
{
    // An account without a "mobile" reads as an empty text there. Without the test for an empty
    // name, a request that names no account would find such an entry.
    for (const auto& a : accounts_)
        if (a.name == name || (!name.empty() && a.spec["mobile"].asString() == name)) return &a;
    return nullptr;
}

// Null stands for a missing, unknown or expired token alike. A token still counts in the second of
// its expiry: with expires = 1000 it is accepted at 1000 and refused at 1001.
const FakeWebApi::Account* FakeWebApi::BearerAccount(const WebRequest& r) const
{
    std::string auth = r.header("Authorization");
    if (!StartsWith(auth, "Bearer ")) return nullptr;
    auto it = grants_.find(auth.substr(7));
    if (it == grants_.end() || it->second.expires < Now()) return nullptr;
    return FindAccount(it->second.account);
}

// Builds a text with the three-part shape of a JWT, ending in an MD5 of the payload. The peer does
// not read the parts back: what a token is worth is decided by looking up the whole text in the
// grant table.
std::string FakeWebApi::MakeToken(const Account& a, int64_t lifetime)
{
    Json::Value payload(Json::objectValue);
    int64_t now = Now();
    payload["ser"] = self_;
    payload["isa"] = static_cast<Json::UInt64>(now);
    payload["exp"] = static_cast<Json::UInt64>(now + lifetime);
    payload["iss"] = a.name;
    payload["uid"] = a.spec["userid"].asInt();
    payload["ext"]["deviceid"] = "fixture";
    // The running number keeps tokens apart that are made for one account in the same second with
    // the same lifetime. Without it two sign-ins could share one key in the grant table.
    payload["n"] = static_cast<Json::UInt64>(++serial_);
    return Base64Encode("{\"alg\":\"HS256\",\"typ\":\"JWT\"}") + "." + Base64Encode(Compact(payload)) + "." +
           Md5Hex(Compact(payload));
}

// Needs the mutex held by the caller. Lifetimes are in seconds; the defaults are 7200, two hours,
// and 2592000, thirty days.
std::pair<std::string, std::string> FakeWebApi::IssueTokensLocked(const Account& a)
{
    int64_t lifetime = fixture_.get("token_lifetime", 7200).asInt64();
    int64_t refresh_lifetime = fixture_.get("refresh_lifetime", 2592000).asInt64();
    std::string access = MakeToken(a, lifetime);
    std::string refresh = MakeToken(a, refresh_lifetime);
    // Only the access token becomes a key of the table, with its refresh token stored beside it. A
    // refresh token sent as a bearer is therefore not found.
    grants_[access] = Grant{a.name, refresh, Now() + lifetime};
    return {access, refresh};
}

// Accepts the password itself or its MD5 text, each optionally encrypted with the login key. A
// text marked as encrypted that cannot be decrypted is refused, not compared as it stands.
bool FakeWebApi::PasswordMatches(const Account& a, const std::string& sent, bool isrsa) const
{
    std::string plain = sent;
    if (isrsa && !DecryptLoginPassword(sent, plain)) return false;
    // A password the account changed in this run replaces the fixture's.
    const std::string current = client_api_->PasswordFor(a.name, a.password);
    // An account without a password reads as empty and must not be opened by an empty entry, hence
    // the first test.
    return !current.empty() && (plain == current || plain == Md5Hex(current));
}

// Builds a filled copy and leaves the fixture untouched, so a later change of address shows in the
// next answer. Placeholders count in text values at any depth; member names, numbers, booleans and
// null pass through as they are.
Json::Value FakeWebApi::Substitute(const Json::Value& v) const
{
    if (v.isString()) return Text(v);
    if (v.isObject()) {
        Json::Value out(Json::objectValue);
        for (const std::string& k : v.getMemberNames()) out[k] = Substitute(v[k]);
        return out;
    }
    if (v.isArray()) {
        Json::Value out(Json::arrayValue);
        for (const Json::Value& e : v) out.append(Substitute(e));
        return out;
    }
    return v;
}

std::string FakeWebApi::Text(const Json::Value& v) const
{
    std::string s = v.asString();
    // The search goes on behind the text just inserted. If the address itself contained the
    // placeholder, searching from the start again would never end.
    for (size_t at = s.find("{self}"); at != std::string::npos; at = s.find("{self}", at + self_.size()))
        s.replace(at, 6, self_);
    // Without a relay of its own the web API names itself, as before there was one.
    const std::string& relay = relay_.empty() ? self_ : relay_;
    for (size_t at = s.find("{relay}"); at != std::string::npos; at = s.find("{relay}", at + relay.size()))
        s.replace(at, 7, relay);
    return s;
}

namespace {

bool ReadWhole(const std::string& path, std::string& out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    out = ss.str();
    return true;
}

// Returns a copy with one text replaced by another in string values at any depth. The text to look
// for must not be empty, because an empty one is found at each position and the loop would not
// end.
Json::Value ReplaceAll(const Json::Value& v, const std::string& from, const std::string& to)
{
    if (v.isString()) {
        std::string s = v.asString();
        for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
        return s;
    }
    Json::Value out = v;
    if (v.isObject())
        for (const std::string& k : v.getMemberNames()) out[k] = ReplaceAll(v[k], from, to);
    if (v.isArray())
        for (Json::ArrayIndex i = 0; i < v.size(); ++i) out[i] = ReplaceAll(v[i], from, to);
    return out;
}

}  // namespace

void FakeWebApi::SetUpgradePackage(const std::string& path, const std::string& md5)
{
    std::lock_guard<std::mutex> lock(mutex_);
    upgrade_package_ = path;
    upgrade_md5_ = md5;
}

// The first matching test answers, so the order matters. Endpoints that need no session come
// first, then the groups with their own classes, then the bearer check; a route added below that
// check requires a live token. Exact paths must stand ahead of prefixes that cover them. Runs with
// the mutex held.
WebReply FakeWebApi::Dispatch(const WebRequest& r)
{
    const std::string& p = r.path;
    const bool get = r.method == "GET";
    const bool post = r.method == "POST";

    // The version check needs no token: it offers the fixture's "upgrade".
    if (get && p == "/softwares/RUZ_ENT_VISITOR_MAC_LOCAL/publish") {
        const Json::Value& offer = fixture_["upgrade"];
        // No "upgrade" in the fixture means that there is no newer version, which is told by an
        // empty object and not by an error.
        if (offer.isNull()) return JsonReply(200, Json::Value(Json::objectValue));
        // Takes the file name from the path: "/tmp/build/App.pkg" gives "App.pkg". Without any
        // slash rfind returns npos, and adding 1 wraps to 0, so the whole text is the name.
        std::string name = upgrade_package_.substr(upgrade_package_.rfind('/') + 1);
        std::string md5 = upgrade_md5_;
        std::string bytes;
        // A checksum given by the test wins, which lets it offer one that differs from the file.
        // Otherwise the file is read and hashed at each check, so a package rebuilt meanwhile is
        // described correctly; an unreadable file leaves the checksum empty.
        if (md5.empty() && !upgrade_package_.empty() && ReadWhole(upgrade_package_, bytes)) md5 = Md5Hex(bytes);
        // The inserted link still holds "{self}", so this replacement has to come before
        // Substitute, which fills in the address on the way out.
        Json::Value v = ReplaceAll(offer, "{package_url}", "https://{self}/downloads/" + name);
        v = ReplaceAll(v, "{package_md5}", md5);
        return JsonReply(200, Substitute(v));
    }
    if (get && !upgrade_package_.empty() && StartsWith(p, "/downloads/")) {
        const std::string name = upgrade_package_.substr(upgrade_package_.rfind('/') + 1);
        // The path is compared with two complete names, the package and its ".sig", so no other
        // file can be asked for. Another name leaves the text empty and the request goes on to the
        // tests below.
        const std::string file = p == "/downloads/" + name          ? upgrade_package_
                                 : p == "/downloads/" + name + ".sig" ? upgrade_package_ + ".sig"
                                                                      : std::string();
        std::string bytes;
        if (!file.empty()) {
            if (!ReadWhole(file, bytes)) return WebReply{404, "text/html", "<html><body>404 Not Found</body></html>", {}, {}};
            return WebReply{200, "application/octet-stream", bytes, {}, {}};
        }
    }

    if (post && p == "/client/v2/visitor/login") return Login(r);
    if (post && p == "/authorize/refreshing") return Refresh(r);
    if (post && p == "/client/v2/visitor/get-token") return AccountToken(r);
    if (get && p == "/authorization/loginpublickey") {
        Json::Value v(Json::objectValue);
        // The whole PEM text, with its header and footer lines, is wrapped in Base64 once more; a
        // client has to decode it before it can read the PEM.
        v["publickey"] = Base64Encode(SharedLoginPublicPem());
        return JsonReply(200, v);
    }
    if (get && p == "/v1/dispatch") return DomainList(r);
    if (get && p == "/global/login/oauth") return OAuthPage(r);
    // The desktop's web windows: the passport's fast-login consent page and a
    // stand-in for the WeChat QR page, whose button plays the phone's scan by
    // going to the QR-code callback with the "wechat_scan" account's code.
    // (The callback's own address is the scan sign-in's QR endpoint of the client API.)
    if (get && (p == "/fast_login_auth.html" || p == "/client/v2/authorize/link")) {
        // The buttons a scene presses sit at the window's centre (the
        // inspector clicks a widget's centre); text above, the cancel beside.
        const char* head = "<!DOCTYPE html><html><head><meta charset='utf-8'><title>";
        const char* style = "</title><style>body{margin:0;font:15px sans-serif;background:#fff;color:#223}"
                            ".top{position:fixed;left:0;right:0;top:12%;text-align:center}"
                            ".c{position:fixed;top:50%;left:50%;width:140px;height:40px;margin:-20px 0 0 -70px;"
                            "border:0;border-radius:4px;background:#2a6af5;color:#fff;font-size:15px}"
                            ".b{position:fixed;top:50%;left:50%;width:100px;height:40px;margin:-20px 0 0 80px;"
                            "border-radius:4px;font-size:15px}</style></head><body>";
        std::string body;
        if (p == "/fast_login_auth.html") {
            // The buttons report through the web view's script message handlers, so the handler
            // names in this page must equal those the application registers.
            body = std::string(head) + "Fast login" + style +
                   "<div class='top'><h2>Sign in to the web page?</h2>"
                   "<p>The page asks to sign in with this computer's account.</p></div>"
                   "<button id='confirm' class='c' "
                   "onclick=\"window.webkit.messageHandlers.fast_login_confirm.postMessage({})\">Allow</button>"
                   "<button id='cancel' class='b' "
                   "onclick=\"window.webkit.messageHandlers.fast_login_cancel.postMessage({})\">Cancel</button>"
                   "</body></html>";
        } else {
            if (r.query_params()["type"] != "wechatweb") return Refused(400, 400005, "API参数错误");
            std::string scanner = fixture_.get("wechat_scan", "").asString();
            std::string code;
            // With "wechat_scan" set only that account can supply the code; without it the first
            // account that has a "wechat_code" does. When none fits, the page is still served and
            // its link carries an empty code.
            for (const Account& a : accounts_)
                if ((scanner.empty() || a.name == scanner) && !a.spec["wechat_code"].asString().empty()) {
                    code = a.spec["wechat_code"].asString();
                    break;
                }
            std::string escaped;
            // Letters, digits and "-_.~" stay, and other bytes become percent codes: "+" is 0x2B
            // and turns into "%2B". The unsigned type keeps the shift within 0 to 15 for the digit
            // table. Quotes are encoded too, so the code cannot end the script text the link is
            // placed in.
            for (unsigned char c : code) {
                static const char* hex = "0123456789ABCDEF";
                if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') escaped += static_cast<char>(c);
                else escaped += std::string("%") + hex[c >> 4] + hex[c & 15];
            }
            const std::string link = "https://" + self_ + "/client/v2/qrcode?code=" + escaped + "&state=1";
            body = std::string(head) + "WeChat" + style +
                   "<div class='top' style='top:6%'><h3>Scan with WeChat</h3><div style='width:120px;height:120px;"
                   "margin:0 auto;background:repeating-linear-gradient(45deg,#111 0 10px,#fff 10px 20px)'></div></div>"
                   "<button id='scan' class='c' onclick=\"location.href='" + link + "'\">Scanned</button>"
                   "<p style='position:fixed;left:0;right:0;top:60%;text-align:center'>"
                   "Open WeChat on the phone and scan the code</p></body></html>";
        }
        return WebReply{200, "text/html; charset=utf-8", body, {}, {}};
    }

    // The captcha page of the code sender: it passes at once, posting a
    // token issued here, which the code request below takes once.
    if (get && p == "/AliyunCaptcha") {
        // The running number alone makes the token unique; the 16 digits behind it only vary its
        // look with the address and the time.
        const std::string token = "cap-" + std::to_string(++serial_) + "-" + Md5Hex(self_ + std::to_string(Now())).substr(0, 16);
        captcha_tokens_.insert(token);
        // The script waits 50 ms after the load event and then posts the token, so the test needs
        // no click.
        const std::string body =
            "<!DOCTYPE html><html><head><meta charset='utf-8'><title>Captcha</title></head>"
            "<body style='margin:0;background:#eef2f8;font:13px sans-serif'><div style='padding:8px'>slider</div>"
            "<script>window.addEventListener('load',function(){setTimeout(function(){"
            "window.webkit.messageHandlers.AliyunCaptchaSuccess.postMessage({val:'" + token + "'});},50);});</script>"
            "</body></html>";
        return WebReply{200, "text/html; charset=utf-8", body, {}, {}};
    }
    if (post && p == "/seccode/mobile") {
        const Json::Value body = r.json();
        if (body.isObject() && body.isMember("aliyun_captcha_response")) {
            const std::string sent = body["aliyun_captcha_response"].isString() ? body["aliyun_captcha_response"].asString() : "";
            // Erasing returns how many entries were removed: 0 means an unknown or already used
            // token and refuses the request. A good token is used up here, yet nothing is
            // answered; the request goes on to the tests below, as does one without a captcha
            // member.
            if (!captcha_tokens_.erase(sent)) return Refused(400, 400601, "captcha answer refused");
        }
    }
    // The maker account's recommendation page (tab 5); with the fixture's
    // "recommend_opens_wechat" it asks for the official-account window on load.
    if (get && p == "/clientH5/appPcHomePage") {
        const bool opens = fixture_.get("recommend_opens_wechat", false).asBool();
        std::string body =
            "<!DOCTYPE html><html><head><meta charset='utf-8'><title>Recommended</title></head>"
            "<body style='margin:0;background:#121212;color:#ddd;font:15px sans-serif'>"
            "<h3 style='margin:24px'>Recommended for you</h3>";
        if (opens)
            body += "<script>window.addEventListener('load',function(){"
                    "window.webkit.messageHandlers.openWechatAccountStatus.postMessage({});});</script>";
        body += "</body></html>";
        return WebReply{200, "text/html; charset=utf-8", body, {}, {}};
    }

    // The box check is the one endpoint answered without a token.
    if (get && p == "/client/v2/teskbox/check-connect") {
        // A parser that trims header values gives "Bearer" for "Bearer ".
        std::string auth = r.header("Authorization");
        // A request with no Authorization header is refused as well, since the empty text equals
        // neither form. The check thus also proves that the client sends the bare scheme.
        if (auth != "Bearer " && auth != "Bearer") {
            Json::Value v(Json::objectValue);
            v["error"] = "unexpected_authorization";
            v["message"] = "the box check carries no token";
            return JsonReply(401, v);
        }
        return JsonReply(200, Substitute(fixture_.get("check_connect", Json::Value(Json::objectValue))));
    }
    if (get && p == "/client/v2/visitor/check-login-type") {
        Json::Value def(Json::objectValue);
        def["mca"] = false;
        def["memo"] = "";
        return JsonReply(200, Substitute(fixture_.get("login_type", def)));
    }
    // Login figures are proven by their own token, made with the collect key
    // (the fixture's "collect_key", else the daemon's default).
    if (post && (StartsWith(p, "/analyse/") || StartsWith(p, "/mq/analyse/")) &&
        StartsWith(r.header("Authorization"), "Basic ")) {
        // Only "Basic" proofs are settled here; an upload to "/mq/analyse/" with a bearer goes on
        // to the accepted uploads further down. Six characters skip "Basic " to reach the token.
        const std::string key = fixture_.get("collect_key", kDefaultCollectKey).asString();
        if (!CollectTokenValid(r.header("Authorization").substr(6), key))
            return Refused(401, 401003, "collect token refused");
        return Ok();
    }

    // The analytics track server takes any client's events, with no token:
    // {"events": [{"event": text, "properties": object, "time": number}]}.
    if (post && p == "/track") {
        const Json::Value body = r.json();
        // The shared null value stands in when the body is no object, so the reference stays valid
        // without a copy. A wrong body, a missing list and an empty list thus end in the same
        // refusal.
        const Json::Value& events = body.isObject() ? body["events"] : Json::Value::nullSingleton();
        if (!events.isArray() || events.empty()) return Refused(400, 400005, "API参数错误");
        // One malformed event refuses the whole request, so a test cannot overlook it among good
        // ones.
        for (const Json::Value& e : events)
            if (!e.isObject() || !e["event"].isString() || !e["properties"].isObject() || !e["time"].isNumeric())
                return Refused(400, 400005, "API参数错误");
        return Ok();
    }

    // The group only learns whether the bearer is live, not whose it is. A path that one of the
    // following groups claims is answered there and does not reach the tests below them.
    if (LocalAuthApi::Serves(r)) return local_auth_->Handle(r, BearerAccount(r) != nullptr);
    if (UserCodeApi::Serves(r)) {
        const Account* bearer = BearerAccount(r);
        return UserCodeApi::Handle(r, fixture_, bearer ? &bearer->spec : nullptr, SharedLoginPublicPem(), Now(),
                                   [this](const std::string& sent, std::string& plain) {
                                       return DecryptLoginPassword(sent, plain);
                                   });
    }

    if (ClientApi::Serves(r)) {
        const Account* bearer = BearerAccount(r);
        // The context refers to the fixture and captures this peer, so it is good for this one
        // call only. Its callbacks run while the mutex is held, which is why they use the Locked
        // variants; a callback that locked again would block for good.
        const ClientApi::Context context{fixture_, bearer ? &bearer->spec : nullptr, Now(),
                                         [this](const std::string& sent, std::string& plain) {
                                             return DecryptLoginPassword(sent, plain);
                                         },
                                         [this](const Json::Value& v) { return Substitute(v); },
                                         [this](const std::string& account) { return TokenAnswerLocked(account); },
                                         [this](const std::string& channel, const std::string& text, bool close) {
                                             PushLocked(channel, text, close);
                                         }};
        return client_api_->Handle(r, context);
    }

    // Anonymous requests (no bearer) get a configuration of their own.
    if (post && p == "/v1/publish-worker/apply_token") return MqttConfig(r);

    // The advert images the fixture's campaigns name, served to anyone: one
    // small PNG under every name.
    if (get && StartsWith(p, "/softwares/materials/images/")) {
        static const char kAdvertPng[] =
            "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x10\x00\x00\x00\x09"
            "\x08\x02\x00\x00\x00\xb4\x48\x3b\x65\x00\x00\x00\x14\x49\x44\x41\x54\x78\xda\x63\xd0\xcf\xbf\x41"
            "\x12\x62\x18\xd5\x30\x28\x34\x00\x00\xe0\xe5\xd2\x61\x56\x93\x93\x40\x00\x00\x00\x00\x49\x45\x4e"
            "\x44\xae\x42\x60\x82";
        WebReply png;
        png.content_type = "image/png";
        // The length is passed explicitly because the image contains zero bytes, at which a plain
        // C string would end. One is taken off for the terminating zero the compiler adds to the
        // literal.
        png.body.assign(kAdvertPng, sizeof kAdvertPng - 1);
        return png;
    }

    // The provider's pages the console opens from its expiry bar and its
    // recommendation card, served to anyone (the program opens them in a page
    // of its own, without a token).
    if (get && (p == "/clientH5/renew" || p == "/clientH5/solution")) {
        const bool renew = p == "/clientH5/renew";
        const std::string title = renew ? "续费服务" : "SD-WAN 异地组网方案";
        const std::string text = renew ? "选择套餐并完成支付，服务即刻延长，组网不中断。"
                                       : "总部与分支机构一键互联，跨地域访问如同在同一局域网。";
        return WebReply{200, "text/html; charset=utf-8",
                        "<!DOCTYPE html><html><head><meta charset='utf-8'><title>" + title +
                            "</title></head><body style='background:#1f1f1f;color:#eee;font-family:sans-serif;"
                            "padding:48px 40px'><h2 id='page'>" + title + "</h2><p>" + text + "</p></body></html>",
                        {}, {}};
    }

    const Account* a = BearerAccount(r);
    // Missing, unknown and expired tokens get the same answer. From here on the account is known,
    // and the endpoints below read its own entry through spec.
    if (!a) return Refused(401, 401002, "授权过期");
    const Json::Value& spec = a->spec;

    // The campaign service: the bearer's entry for the position in the
    // fixture's "campaigns" (account -> position key -> campaign), else none.
    if (get && StartsWith(p, "/softwares/materials/campaign/")) {
        const std::string position = p.substr(std::string("/softwares/materials/campaign/").size());
        const Json::Value& mine = fixture_["campaigns"].isObject() ? fixture_["campaigns"][a->name] : Json::Value::nullSingleton();
        Json::Value v(Json::objectValue);
        // The list is present even when it stays empty, so a client can tell "no campaign" from a
        // failed request. At most one campaign is added for a position.
        v["campaigns"] = Json::Value(Json::arrayValue);
        if (mine.isObject() && mine[position].isObject()) v["campaigns"].append(Substitute(mine[position]));
        return JsonReply(200, v);
    }
    if (get && p == "/client/v2/visitor/get-info") return SessionInfo(*a);
    if (get && p == "/client/v2/network/group-list") {
        Json::Value v(Json::objectValue);
        v["network"] = Substitute(spec.get("network", Json::Value(Json::arrayValue)));
        return JsonReply(200, v);
    }
    if (get && p == "/client/v2/bypass/route") return JsonReply(200, Substitute(spec.get("bypass", Json::Value(Json::arrayValue))));
    // This exact path has to stand ahead of the general "/softwares/.../prohibition" test below,
    // which would otherwise answer it with the version closure.
    if (get && p == "/softwares/RUZ_ENT_VISITOR_MAC_LOCAL/prohibition") {
        // The application's notices that name this user (or nobody) and
        // this version (or none).
        const std::string version = r.query_params()["version"];
        // A list that is missing or not an array sets no limit, while an empty array names nobody.
        // A notice with "users" ["tom"] and no "versions" therefore reaches tom in any version.
        auto names = [](const Json::Value& list, const std::string& v) {
            if (!list.isArray()) return true;
            for (const Json::Value& x : list)
                if (x.asString() == v) return true;
            return false;
        };
        Json::Value v(Json::objectValue);
        v["notices"] = Json::Value(Json::arrayValue);
        for (const Json::Value& n : fixture_["prohibition"])
            if (names(n["users"], a->name) && names(n["versions"], version)) v["notices"].append(Substitute(n["notice"]));
        return JsonReply(200, v);
    }
    if (get && p == "/client/v2/service/info") {
        Json::Value v(Json::objectValue);
        v["typeid"] = 2;
        v["servicename"] = "标准版";
        v["account"] = a->name;
        // The fixture's members are copied over the defaults set above, so an account may replace
        // any of them or add more.
        Json::Value extra = Substitute(spec.get("service", Json::Value(Json::objectValue)));
        for (const std::string& k : extra.getMemberNames()) v[k] = extra[k];
        return JsonReply(200, v);
    }
    // The prefix has 11 characters and the ending 12, and they must not share a slash.
    // "/softwares/prohibition" has 22 characters and would pass both text tests, so the length has
    // to be above 22.
    if (get && StartsWith(p, "/softwares/") && p.size() > 22 && p.compare(p.size() - 12, 12, "/prohibition") == 0) {
        const Json::Value& closure = fixture_["version_closure"];
        if (closure.isNull()) return WebReply{204, "application/json", "", {}, {}};
        return JsonReply(200, Substitute(closure));
    }
    // Must come before the "/users/" prefix test, which would take "externals/wechat" for a user
    // id and answer 404.
    if (get && p == "/users/externals/wechat") {
        Json::Value v(Json::objectValue);
        v["nick"] = Base64Encode(spec["wechat_nick"].asString());
        return JsonReply(200, v);
    }
    if (get && StartsWith(p, "/users/")) {
        // User 0 is the bearer's own profile, as a client asks for it before it knows its user id.
        const std::string user = p.substr(7);
        // The rest of the path is compared as text with the bearer's own id, so another user's
        // profile is answered as not existing.
        if (user != "0" && user != std::to_string(spec["userid"].asInt())) return Refused(404, 404009, "用户不存在");
        return JsonReply(200, Substitute(spec.get("profile", Json::Value(Json::objectValue))));
    }
    if (get && p == "/client/v2/monitor/link-config")
        return JsonReply(200, Substitute(fixture_.get("link_config", Json::Value(Json::objectValue))));
    if (get && p == "/client/v2/network/flow-upload-config")
        return JsonReply(200, Substitute(fixture_.get("flow_config", Json::Value(Json::objectValue))));
    if (get && p == "/client/v2/service/expiry-warning")
        return JsonReply(200, Substitute(fixture_.get("expiry_warning", Json::Value(Json::objectValue))));
    if (get && p == "/embed/authorize/credential")
        return JsonReply(200, Substitute(fixture_.get("credential", Json::Value(Json::objectValue))));
    if (get && p == "/v1/sdwan-direriz/info")
        return JsonReply(200, Substitute(fixture_.get("direriz", Json::Value(Json::objectValue))));
    if (post && p == "/client/v2/vpnid/send-online-msg") {
        if (r.json()["mqtt_client_id"].asString().empty()) return Refused(400, 400016, "缺少参数");
        return Ok();
    }
    // Uploads: accepted and recorded.
    if (post && (p == "/mq/nsq" || p == "/mq/common" || StartsWith(p, "/mq/analyse/") ||
                 p == "/mq/sync/ruz_user_metrics" || p == "/mq/sync/ruz_route_diagnosis"))
        return Ok();
    if (r.method == "PUT" && p == "/servers/client-server-update") return Ok();
    // Endpoint security: the account's "terminal_security" entry is this
    // device's configuration (none: no server, no policy); threat reports are
    // accepted (the server's record keeps them).
    if (get && p == "/v1/terminal-security/client-risk-member-trust")
        return JsonReply(200, Substitute(spec.get("terminal_security", Json::Value(Json::objectValue))));
    if (post && p == "/v1/terminal-security/report-process-event") return Ok();

    // Reached only with a live token; an unknown path without one has already been answered with
    // 401 above.
    return Refused(404, 400003, "API不存在");
}

void FakeWebApi::SetMqttBroker(const std::string& host, uint32_t port, uint32_t tls_port, const std::string& ca_pem)
{
    std::lock_guard<std::mutex> g(mutex_);
    mqtt_ = MqttBrokerAddress{host, port, tls_port, ca_pem};
}

// The MQTT configuration: an account of the fixture's "mqtt" section gets its
// broker user and token, the client id it sent (a fresh one when it sent
// none) and its topics "zv/acc/<userid>/<n>"; a request without a bearer
// gets the anonymous user, a fresh client id and "zv/auth/<client id>/5".
// Without a broker, or for an account the section does not name, the answer
// holds the client id alone and an empty broker record: the logon check,
// which asks for the client id first, goes on as before.
WebReply FakeWebApi::MqttConfig(const WebRequest& r)
{
    const Json::Value& section = fixture_["mqtt"];
    Json::Value body = r.json();
    const std::string sent = body.isObject() && body["client_id"].isString() ? body["client_id"].asString() : "";
    const Account* a = BearerAccount(r);
    // No Authorization header, or an empty one, means an anonymous client. A header that leads to
    // no account is refused, so a client with an expired token learns of it and does not quietly
    // get the anonymous configuration.
    if (!a && (r.has_header("Authorization") && !r.header("Authorization").empty()))
        return Refused(401, 401002, "授权过期");
    const Json::Value none;
    // The named null value lets each choice bind as a reference to something that outlives this
    // line. An account that the section does not name yields null too, and the answer then goes
    // out without a broker.
    const Json::Value& entry = !section.isObject() ? none : a ? section["accounts"][a->name] : section["anonymous"];
    const bool served = entry.isObject() && !mqtt_.host.empty();
    char serial[24];
    // At least six digits with leading zeros, so 7 becomes "000007". The buffer holds the 20
    // digits of the largest 64-bit number and the closing zero.
    std::snprintf(serial, sizeof serial, "%06llu", static_cast<unsigned long long>(++serial_));
    Json::Value data(Json::objectValue);
    Json::Value topics(Json::arrayValue);
    std::string presence;
    if (a) {
        const std::string uid = std::to_string(a->spec["userid"].asInt64());
        // An account keeps the id it sent; without one, account "tom" with serial 7 gets
        // "zvmq-tom-000007". The anonymous branch below ignores a sent id and makes a new one each
        // time, because its topics are built from that id.
        data["client_id"] = sent.empty() ? "zvmq-" + a->name + "-" + serial : sent;
        const std::string base = "zv/acc/" + uid + "/";
        for (const char* n : {"1", "2"}) {
            Json::Value t(Json::objectValue);
            t["operate"] = std::string(n) == "1" ? "R" : "RW";
            t["topic"] = base + n;
            topics.append(t);
        }
        // The same topic is granted for writing here and named as the will topic below, so the
        // client can announce itself where the broker reports its loss.
        presence = base + "presence";
        Json::Value w(Json::objectValue);
        w["operate"] = "W";
        w["topic"] = presence;
        topics.append(w);
    } else {
        const std::string id = std::string("zvanon-") + serial;
        data["client_id"] = id;
        Json::Value t(Json::objectValue);
        t["operate"] = "R";
        t["topic"] = "zv/auth/" + id + "/5";
        topics.append(t);
        presence = "zv/auth/" + id + "/presence";
    }
    Json::Value answer(Json::objectValue);
    answer["code"] = 0;
    // The topics gathered above are dropped for an empty list, since there is no broker to
    // subscribe at. The answer is still a success with a usable client id.
    if (!served) {
        data["mqtt_broker"] = Json::Value(Json::objectValue);
        data["topics"] = Json::Value(Json::arrayValue);
        answer["data"] = data;
        return JsonReply(200, answer);
    }
    data["user_name"] = entry["user"];
    data["token"] = entry["token"];
    data["topics"] = topics;
    data["extend_topics"] = entry.get("extend_topics", Json::Value(Json::arrayValue));
    Json::Value broker(Json::objectValue);
    broker["domain"] = mqtt_.host;
    broker["port"] = mqtt_.port;
    broker["ssl_port"] = mqtt_.tls_port;
    // The certificate is named only when the broker has one of its own to offer; the member is
    // absent otherwise, not empty.
    if (!mqtt_.ca_pem.empty()) broker["ca_crt"] = mqtt_.ca_pem;
    broker["will_topic"] = presence;
    broker["will_qos"] = section.get("will_qos", 1);
    broker["will_retain"] = section.get("will_retain", true);
    Json::Value will(Json::objectValue);
    will["client_id"] = data["client_id"];
    will["is_online"] = false;
    will["terminal"] = 4;
    // The will payload is JSON carried as a text inside the JSON answer. The client hands it to
    // the broker when it connects, and the broker publishes it if the connection is lost, so it
    // has to say offline from the start.
    broker["will_payload"] = Compact(will);
    data["mqtt_broker"] = broker;
    answer["data"] = data;
    return JsonReply(200, answer);
}

// The "logintype" picks the proof to check, and each branch either finds the account or leaves it
// null. A null ends in one common 401, so a wrong name and a wrong password look alike. Only a
// full success is noted as a sign-in and gets tokens.
WebReply FakeWebApi::Login(const WebRequest& r)
{
    Json::Value body = r.json();
    if (!body.isObject()) return Refused(400, 400005, "API参数错误");
    // A missing member, or one that is not a text, reads as empty. The branches below refuse empty
    // proofs explicitly, because an account without such an entry in the fixture also reads as
    // empty and would otherwise match.
    auto member = [&](const char* name) { return body[name].isString() ? body[name].asString() : std::string(); };
    std::string type = member("logintype");
    const Account* a = nullptr;
    if (type == "normal" && !member("package-token").empty()) {
        auto it = custom_tokens_.find(member("package-token"));
        // The token must have been issued by AccountToken for this very account. The stored name
        // is the one from the fixture, so a mobile number in "account" does not match here. The
        // token is not used up by the sign-in.
        if (it != custom_tokens_.end() && it->second == member("account")) a = FindAccount(it->second);
    } else if (type == "normal" || type.empty()) {
        // The application's password sign-in names no type.
        const Account* found = FindAccount(member("account"));
        if (found && PasswordMatches(*found, member("password"), member("isrsa") == "1")) a = found;
    } else if (type == "mobile") {
        const Account* found = FindAccount(member("account"));
        if (found && !member("code").empty() && member("code") == found->spec["sms_code"].asString()) a = found;
        // The proof is good but fits two identities. The first request gets both names in a 403;
        // the client repeats it with "account_identity", and the sign-in goes on.
        if (a && a->spec.isMember("identity_conflict") && member("account_identity").empty())
            return Conflict(a->spec["identity_conflict"]);
    } else if (type == "wechat") {
        // The loop does not stop at a match, so among accounts that share a code the last one in
        // the fixture wins.
        for (const auto& acc : accounts_)
            if (!member("code").empty() && member("code") == acc.spec["wechat_code"].asString()) a = &acc;
        if (!a) return Refused(403, 409001, "微信未绑定");
        if (a->spec.isMember("identity_conflict") && member("account_identity").empty())
            return Conflict(a->spec["identity_conflict"]);
    } else if (type == "mobile_quick") {
        for (const auto& acc : accounts_)
            if (!member("platform_token").empty() && member("platform_token") == acc.spec["platform_token"].asString())
                a = &acc;
    } else if (type == "apple") {
        for (const auto& acc : accounts_)
            if (!member("apple_unionid").empty() && member("apple_unionid") == acc.spec["apple_unionid"].asString() &&
                !member("apple_token").empty())
                a = &acc;
    } else if (type == "web_oauth") {
        // A code the browser page handed out signs in once.
        auto once = oauth_codes_.find(member("code"));
        // The account is looked up before the entry is erased, since the erase ends the iterator.
        // The code is used up even when its account is no longer in the fixture.
        if (once != oauth_codes_.end()) {
            a = FindAccount(once->second);
            oauth_codes_.erase(once);
        }
        for (const auto& acc : accounts_)
            if (!a && !member("code").empty() && member("code") == acc.spec["oauth_code"].asString()) a = &acc;
    } else if (type == "user_auth_code") {
        for (const auto& acc : accounts_)
            if (!member("code").empty() && member("code") == acc.spec["auth_code"].asString()) a = &acc;
    } else if (type == "zovo_lwp") {
        // The registration proves itself with MD5(timestamp + digest key), the time within five minutes.
        const Account* found = FindAccount(member("account"));
        std::string key = fixture_.get("register_digest_key", "").asString();
        const std::string timestamp = member("timestamp");
        char* end = nullptr;
        long long stamp = std::strtoll(timestamp.c_str(), &end, 10);
        // The whole text has to be a number, which the end pointer standing at the closing zero
        // proves. The limits are exclusive: at time 1000 the stamps 701 to 1299 pass, 700 and 1300
        // do not.
        bool fresh = !timestamp.empty() && end && *end == '\0' && stamp > Now() - 300 && stamp < Now() + 300;
        if (found && fresh && !key.empty() && member("code") == Md5Hex(timestamp + key)) a = found;
    } else if (!type.empty()) {
        // Sign-in through a web identity provider: the type names the provider.
        for (const auto& acc : accounts_) {
            // Both the provider name and the code must agree, so the same code under another
            // provider does not sign in. An account has at most one such entry.
            const Json::Value& ex = acc.spec["explorer"];
            if (ex.isObject() && ex["logintype"].asString() == type && !member("code").empty() &&
                ex["code"].asString() == member("code"))
                a = &acc;
        }
    }
    if (!a) return Refused(401, 401001, "帐号或密码错误");
    // An account the provider turns away although its credentials are right.
    const Json::Value& refused = a->spec["login_refused"];
    // Tested only after the credentials were accepted, so a wrong password still gets the usual
    // 401. The account is then neither noted as signed in nor given tokens.
    if (refused.isObject())
        return Refused(refused.get("status", 400).asInt(), refused.get("code", 400001).asInt(),
                       refused.get("message", "").asString());
    client_api_->NoteSignIn(a->name, member("deviceid"), member("memo"), member("os"), Now());
    return TokenReply(*a);
}

// The four names are always present, empty when the fixture leaves them out, so the client can
// show its choice without testing for them. The code defaults to 409001.
WebReply FakeWebApi::Conflict(const Json::Value& identities)
{
    Json::Value v(Json::objectValue);
    v["code"] = identities.get("code", 409001).asInt();
    v["message"] = "账号冲突";
    for (const char* name : {"account", "member", "account_network", "member_network"})
        v[name] = identities[name].asString();
    return JsonReply(403, v);
}

// Decrypts a Base64 text with the process-wide login key, using PKCS#1 v1.5 padding, which the
// sender has to use as well. The output is written only on success; on failure the caller's text
// stays as it was.
bool FakeWebApi::DecryptLoginPassword(const std::string& sent, std::string& plain) const
{
    std::string cipher;
    EVP_PKEY* key = SharedLoginKey();
    if (!key || !Base64Decode(sent, cipher)) return false;
    std::unique_ptr<EVP_PKEY_CTX, void (*)(EVP_PKEY_CTX*)> ctx(EVP_PKEY_CTX_new(key, nullptr),
                                                               EVP_PKEY_CTX_free);
    // The first decrypt call has no output buffer and only reports the largest possible size, 256
    // bytes for a 2048-bit key. The second one writes the text and sets the length really used.
    size_t len = 0;
    if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
        EVP_PKEY_decrypt(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(cipher.data()),
                         cipher.size()) != 1)
        return false;
    std::string out(len, '\0');
    if (EVP_PKEY_decrypt(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &len,
                         reinterpret_cast<const unsigned char*>(cipher.data()), cipher.size()) != 1)
        return false;
    // Cuts the buffer from the largest size to the real length; left in place, the padding zeros
    // would make each password comparison fail.
    out.resize(len);
    plain = out;
    return true;
}

// Issues a new pair at each call, so earlier access tokens of the account stay valid until they
// expire or are refreshed. A maker account gets a second, independent pair that can be refreshed
// on its own. Needs the mutex held.
WebReply FakeWebApi::TokenReply(const Account& a)
{
    auto [access, refresh] = IssueTokensLocked(a);
    Json::Value v(Json::objectValue);
    v["access_token"] = access;
    v["refresh_token"] = refresh;
    // A point in time, not a duration. The member name and default must stay equal to those in
    // IssueTokensLocked, or the client is told another end than the token carries.
    v["refresh_expires"] = static_cast<Json::Int64>(Now() + fixture_.get("refresh_lifetime", 2592000).asInt64());
    // A maker account signs in to the maker's account service too.
    if (a.spec["maker"].asBool()) {
        auto [zovo_access, zovo_refresh] = IssueTokensLocked(a);
        Json::Value z(Json::objectValue);
        z["access_token"] = zovo_access;
        z["refresh_token"] = zovo_refresh;
        z["refresh_expires"] = v["refresh_expires"];
        v["zovo_auth"] = z;
    }
    return JsonReply(200, v);
}

WebReply FakeWebApi::OAuthPage(const WebRequest& r)
{
    // The passport page signs in the user the test named and sends the
    // browser back with a one-time code and the state as it came.
    auto q = r.query_params();
    if (oauth_user_.empty() || !FindAccount(oauth_user_)) return Refused(401, 401001, "no user signed in");
    if (q["redirect_uri"].empty() || q["state"].empty()) return Refused(400, 400005, "API参数错误");
    const std::string code = "oauth-once-" + std::to_string(++serial_);
    oauth_codes_[code] = oauth_user_;
    WebReply reply = JsonReply(302, Json::Value(Json::objectValue));
    // The code is added behind a "?", so the redirect address must come without a query of its
    // own. The state was decoded when the query was split and has to be encoded again to arrive
    // unchanged.
    reply.location = q["redirect_uri"] + "?code=" + code + "&state=" + url_encode(q["state"]);
    return reply;
}

// A text from a WebSocket client is recorded like a request with the method "WS" and status 101,
// so tests find it with ReceivedOn and in the record file.
void FakeWebApi::WebSocketReceived(const std::string& path, const std::string& channel, const std::string& text)
{
    std::lock_guard<std::mutex> lock(mutex_);
    WebRequest r;
    r.method = "WS";
    r.path = path;
    r.query = "channel=" + url_encode(channel);
    r.body = text;
    Record(r, 101);
}

bool FakeWebApi::WebSocketOutgoing(const std::string& channel, std::vector<std::string>& texts)
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = channels_.find(channel);
    if (it == channels_.end()) return true;
    // The swap hands over the queue without copying and moves the caller's former contents into
    // it. The clear that follows drops those, or they would be sent on the next call.
    texts.swap(it->second.queued);
    it->second.queued.clear();
    if (!it->second.closing) return true;
    // The result false tells the server to end the connection after sending these texts. The
    // channel is forgotten, so a later connection under the same name starts open again.
    channels_.erase(it);
    return false;
}

void FakeWebApi::WebSocketPush(const std::string& channel, const std::string& text, bool close)
{
    std::lock_guard<std::mutex> lock(mutex_);
    PushLocked(channel, text, close);
}

// The first push creates the channel, so texts can wait for a client that connects later. An empty
// text with close set only ends the channel, and once closing is set a later push cannot take it
// back.
void FakeWebApi::PushLocked(const std::string& channel, const std::string& text, bool close)
{
    Channel& c = channels_[channel];
    if (!text.empty()) c.queued.push_back(text);
    c.closing = c.closing || close;
}

void FakeWebApi::SetOAuthUser(const std::string& account)
{
    std::lock_guard<std::mutex> lock(mutex_);
    oauth_user_ = account;
}

// Reads the body of TokenReply back into a value, so an endpoint group gives out exactly the
// answer of a normal sign-in. Each call issues new tokens; an unknown account gives null.
Json::Value FakeWebApi::TokenAnswerLocked(const std::string& account)
{
    const Account* a = FindAccount(account);
    if (!a) return Json::Value();
    Json::Value v;
    ZvParseJson(TokenReply(*a).body, v);
    return v;
}

WebReply FakeWebApi::Refresh(const WebRequest& r)
{
    std::string auth = r.header("Authorization");
    // The daemon names its client "X-ClientID", the desktop application "X-AppId".
    std::string client = r.header("X-ClientID");
    if (client.empty()) client = r.header("X-AppId");
    bool known_client = false;
    // A fixture without "client_ids" knows no client, so each refresh is refused with 403 before
    // the tokens are looked at.
    for (const Json::Value& id : fixture_["client_ids"])
        if (id.asString() == client) known_client = true;
    if (!known_client) return Refused(403, 403002, "无权限操作");
    // The grant is found through the old access token, whose expiry is left out of account, since
    // refreshing an expired token is the usual case. Without the "Bearer " prefix the search
    // counts as failed.
    auto it = StartsWith(auth, "Bearer ") ? grants_.find(auth.substr(7)) : grants_.end();
    Json::Value body = r.json();
    if (it == grants_.end() || !body.isObject() || body["refresh_token"].asString() != it->second.refresh_token)
        return Refused(401, 401002, "授权过期");
    const Account* a = FindAccount(it->second.account);
    // The name is read before the erase ends the iterator. A pair can be refreshed once: sending
    // it again finds no grant and gets 401.
    grants_.erase(it);
    if (!a) return Refused(401, 401002, "授权过期");
    return TokenReply(*a);
}

WebReply FakeWebApi::AccountToken(const WebRequest& r)
{
    Json::Value body = r.json();
    if (!body.isObject()) return Refused(400, 400005, "API参数错误");
    std::string account = body["account"].asString();
    std::string nonce = body["r"].asString();
    std::string key = body["packagekey"].asString();
    std::string proof = fixture_.get("account_token_proof", "").asString();
    const Account* a = FindAccount(account);
    // The proof is the MD5 of the account as sent, the nonce, the package key and the fixture's
    // secret, joined without separators in this order. The nonce must have exactly 8 bytes. One
    // refusal covers all these failures, so the answer does not tell which part was wrong.
    if (!a || nonce.size() != 8 || key != a->spec["package_key"].asString() ||
        body["auth"].asString() != Md5Hex(account + nonce + key + proof))
        return Refused(403, 403002, "无权限操作");
    std::string token = "ct-" + Md5Hex(account + nonce + std::to_string(++serial_));
    custom_tokens_[token] = a->name;
    Json::Value v(Json::objectValue);
    v["token"] = token;
    return JsonReply(200, v);
}

WebReply FakeWebApi::DomainList(const WebRequest& r)
{
    auto q = r.query_params();
    std::string proof = fixture_.get("dispatch_proof", "").asString();
    if (q["t"].empty() || q["checksum"] != Md5Hex(proof + q["t"])) return Refused(400, 400005, "API参数错误");
    // The presence test comes first because indexing the map with a missing name would add it.
    // Without the parameter the fixture's "region" decides, else "mainland".
    std::string region = q.count("region") ? q["region"] : fixture_.get("region", "mainland").asString();
    const Json::Value& regions = fixture_["regions"];
    Json::Value services;
    // With a "regions" object only the regions named in it exist. Without one, "mainland" and
    // "global" share the "services" entry, and any other name is refused.
    if (regions.isObject() && regions.isMember(region))
        services = regions[region];
    else if (!regions.isObject() && (region == "mainland" || region == "global"))
        services = fixture_["services"];
    else
        return Refused(400, 400015, "参数错误");
    Json::Value v(Json::objectValue);
    v["region"] = region;
    // The region the gateway holds the client to: the one asked for, unless
    // the fixture pins one (a switch the gateway refuses).
    const Json::Value& pinned = fixture_["force_region"];
    v["force_region"] = pinned.isString() ? pinned.asString() : region;
    v["is_overseas"] = region == "global";
    // The client's language as it sent it, else the region's own.
    v["lang"] = q.count("lang") && !q["lang"].empty() ? q["lang"] : (region == "global" ? "en" : "zh");
    v["country_code"] = region == "global" ? "US" : "CN";
    v["country_name"] = region == "global" ? "United States" : "China";
    v["service"] = Substitute(services);
    return JsonReply(200, v);
}

// Three layers make up the answer, each able to replace members of the one before: the account's
// basic entries, the fixture's "session" object, and the changes made during this run.
WebReply FakeWebApi::SessionInfo(const Account& a)
{
    Json::Value v(Json::objectValue);
    v["hostid"] = a.spec["hostid"].asInt();
    v["userid"] = a.spec["userid"].asInt();
    v["vncmode"] = 1;
    v["key"] = AccountKey(a.spec);
    v["apiaddress"] = self_;
    Json::Value extra = Substitute(a.spec.get("session", Json::Value(Json::objectValue)));
    for (const std::string& k : extra.getMemberNames()) v[k] = extra[k];
    // Must come last: a mobile number or password change made in this run would otherwise be
    // covered again by the fixture's older value.
    client_api_->SessionChanges(a.name, v);
    return JsonReply(200, v);
}

}  // namespace zv_test
