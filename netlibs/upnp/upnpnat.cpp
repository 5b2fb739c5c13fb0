/*
 * Finds the home gateway by SSDP, reads its description and then adds, deletes, queries and lists
 * port mappings through miniupnpc's SOAP calls. discovery runs first: a device URL must lie in a
 * local subnet, is fetched with limits on size and time, parsed, and taken only if its control URL
 * names the same host. The result goes into data_, and the mapping calls use its control URL and
 * service type, so they depend on an earlier successful discovery. The mutex guards data_ and the
 * last error but is not held during network calls, which work on local copies.
 */
#include "netlibs/upnp/upnpnat.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <miniupnpc/miniupnpc.h>
#include <miniupnpc/upnpcommands.h>
#include <miniupnpc/upnperrors.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>
#include <signal.h>
#include <tinyxml.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "base/logger/flogger.h"
#include "netlibs/xml/xml_text.h"

namespace {

constexpr const char* kIgd1 = "urn:schemas-upnp-org:device:InternetGatewayDevice:1";
constexpr const char* kIgd2 = "urn:schemas-upnp-org:device:InternetGatewayDevice:2";
constexpr const char* kWan1 = "urn:schemas-upnp-org:device:WANDevice:1";
constexpr const char* kWan2 = "urn:schemas-upnp-org:device:WANDevice:2";
constexpr const char* kConn1 = "urn:schemas-upnp-org:device:WANConnectionDevice:1";
constexpr const char* kConn2 = "urn:schemas-upnp-org:device:WANConnectionDevice:2";
// The first service in document order whose type equals one of these is used; the order of this
// table gives no preference.
constexpr const char* kServices[] = {
    "urn:schemas-upnp-org:service:WANIPConnection:1",
    "urn:schemas-upnp-org:service:WANIPConnection:2",
    "urn:schemas-upnp-org:service:WANPPPConnection:1",
    "urn:schemas-upnp-org:service:WANPPPConnection:2",
};
// A device description nests about ten levels; deeper text is no gateway's.
constexpr int kMaxNesting = 64;
// The gateway refuses anything but unlimited leases.
constexpr int kOnlyPermanentLeases = 725;

// Null for a null element, a missing child and a child without text alike, so callers need a
// single test.
const char* ChildText(const TiXmlElement* e, const char* name)
{
    const TiXmlElement* c = e ? e->FirstChildElement(name) : nullptr;
    return c ? c->GetText() : nullptr;
}

bool TextIs(const char* text, const char* a, const char* b)
{
    return text && (std::strcmp(text, a) == 0 || std::strcmp(text, b) == 0);
}

// The first "device" child of `list` whose type is `a` or `b`.
const TiXmlElement* FindDevice(const TiXmlElement* list, const char* a, const char* b)
{
    for (const TiXmlElement* d = list->FirstChildElement("device"); d; d = d->NextSiblingElement("device"))
        if (TextIs(ChildText(d, "deviceType"), a, b)) return d;
    return nullptr;
}

bool Fail(int& status, std::string& error, int code, std::string text)
{
    status = code;
    error = std::move(text);
    return false;
}

// The subnets the gateway's description may come from: the one of the
// local address, or of every local IPv4 interface when none is given.
std::vector<std::pair<uint32_t, uint32_t>> LocalSubnets(const std::string& local)
{
    // Pairs of network and mask in network byte order, as description_url_allowed takes them. The
    // list stays empty for a malformed address, an address no interface holds or a failed
    // getifaddrs, and discovery then fetches nothing.
    std::vector<std::pair<uint32_t, uint32_t>> out;
    in_addr want{};
    const bool any = local.empty();
    if (!any && inet_pton(AF_INET, local.c_str(), &want) != 1) return out;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return out;
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        if (!i->ifa_addr || !i->ifa_netmask || i->ifa_addr->sa_family != AF_INET) continue;
        if (i->ifa_flags & IFF_LOOPBACK) continue;
        const uint32_t addr = reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr;
        const uint32_t mask = reinterpret_cast<const sockaddr_in*>(i->ifa_netmask)->sin_addr.s_addr;
        if (any || addr == want.s_addr) out.emplace_back(addr & mask, mask);
    }
    freeifaddrs(list);
    return out;
}

std::string Decimal(unsigned v) { return std::to_string(v); }

// Reading a description: its headers may take this much, and all of it this long.
constexpr size_t kMaxDescriptionHeaders = 8 * 1024;
constexpr int kFetchMs = 5000;

enum class Fetch { kOk, kFailed, kTooLarge };

// GET of an http://a.b.c.d[:port]/path URL, bounded in size and in time, so
// that a device on the LAN can neither flood nor stall the caller.
Fetch FetchDescription(const std::string& url, std::string* body)
{
    const std::string host = upnpnat::url_host(url);
    in_addr addr{};
    // inet_pton takes only a dotted IPv4 literal, so no name is resolved here and the address
    // connected to is the one that was checked against the subnet.
    if (host.empty() || inet_pton(AF_INET, host.c_str(), &addr) != 1) return Fetch::kFailed;
    size_t at = 7 + host.size();
    unsigned port = 80;
    if (at < url.size() && url[at] == ':') {
        port = 0;
        size_t digits = 0;
        // At most six digits are read, which keeps the sum at 999999 or less and free of overflow;
        // the range check below then refuses 65536 and up, and also an empty port, which leaves 0.
        for (++at; at < url.size() && url[at] >= '0' && url[at] <= '9' && digits < 6; ++at, ++digits)
            port = port * 10 + static_cast<unsigned>(url[at] - '0');
        if (port == 0 || port > 65535) return Fetch::kFailed;
    }
    const size_t slash = url.find('/', at);
    const std::string path = slash == std::string::npos ? "/" : url.substr(slash);
    // The path is copied into the request line, where a space would end it early and a line break
    // would start a header of its own.
    if (path.find_first_of("\r\n ") != std::string::npos) return Fetch::kFailed;

    // One deadline covers connect, send and receive together: each poll gets only the time that is
    // left, so a slow answer does not restart the clock. Once the deadline has passed, left() is 0
    // and poll just reports what is ready at that moment.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kFetchMs);
    auto left = [&] {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        return static_cast<int>(ms.count() > 0 ? ms.count() : 0);
    };
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return Fetch::kFailed;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr = addr;
    // The socket is non-blocking, so EINPROGRESS is the usual answer and the poll that follows
    // waits for the connection to complete.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS)
        return Fetch::kFailed;
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, left()) != 1) return Fetch::kFailed;
    // A refused connection also ends the poll; SO_ERROR tells it from a completed one.
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) return Fetch::kFailed;
    // HTTP/1.0: the answer comes whole, not in chunks, and ends with the connection.
    const std::string request =
        "GET " + path + " HTTP/1.0\r\nHost: " + host + ":" + Decimal(port) + "\r\nConnection: close\r\n\r\n";
    for (size_t sent = 0; sent < request.size();) {
        p = pollfd{fd, POLLOUT, 0};
        if (::poll(&p, 1, left()) != 1) return Fetch::kFailed;
        // send may take only part of the request, so `sent` moves on by what it took. MSG_NOSIGNAL
        // turns a closed peer into an error return instead of SIGPIPE.
        const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return Fetch::kFailed;
        sent += static_cast<size_t>(n);
    }
    std::string in;
    size_t header_end = std::string::npos;
    size_t content_length = std::string::npos;
    char buf[4096];
    for (;;) {
        p = pollfd{fd, POLLIN, 0};
        if (::poll(&p, 1, left()) != 1) return Fetch::kFailed;
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 0) return Fetch::kFailed;
        if (n == 0) break;
        in.append(buf, static_cast<size_t>(n));
        // The headers are examined once, on the pass where the blank line ending them has arrived.
        // Until then the loop only collects, and it gives up when more than 8 KiB has come without
        // that line.
        if (header_end == std::string::npos) {
            header_end = in.find("\r\n\r\n");
            if (header_end == std::string::npos) {
                if (in.size() > kMaxDescriptionHeaders) return Fetch::kFailed;
                continue;
            }
            const std::string head = in.substr(0, header_end);
            if (head.compare(0, 9, "HTTP/1.0 ") != 0 && head.compare(0, 9, "HTTP/1.1 ") != 0) return Fetch::kFailed;
            if (head.compare(9, 3, "200") != 0) return Fetch::kFailed;
            // `head` stops before the blank line and `line` is at a line break, so +2 is the start
            // of the next header. The string's terminating NUL ends the comparison if the header
            // is shorter than the name.
            for (size_t line = head.find("\r\n"); line != std::string::npos; line = head.find("\r\n", line + 2)) {
                const char* h = head.c_str() + line + 2;
                if (strncasecmp(h, "Content-Length:", 15) == 0) {
                    content_length = std::strtoul(h + 15, nullptr, 10);
                    if (content_length > kUpnpMaxDescription) return Fetch::kTooLarge;
                } else if (strncasecmp(h, "Transfer-Encoding:", 18) == 0) {
                    return Fetch::kFailed;  // not sent to an HTTP/1.0 request
                }
            }
        }
        // The 4 is the length of the two line breaks that end the headers. With header_end at 100
        // and 612 bytes received, the body has 508 so far. The limit is checked at each read, as
        // Content-Length may be missing.
        if (in.size() - header_end - 4 > kUpnpMaxDescription) return Fetch::kTooLarge;
        if (content_length != std::string::npos && in.size() - header_end - 4 >= content_length) break;
    }
    if (header_end == std::string::npos) return Fetch::kFailed;
    *body = in.substr(header_end + 4);
    // A body shorter than announced means the connection ended early, and it is not used; bytes
    // beyond the announced length are dropped.
    if (content_length != std::string::npos) {
        if (body->size() < content_length) return Fetch::kFailed;
        body->resize(content_length);
    }
    return Fetch::kOk;
}

}  // namespace

bool upnpnat::init(int, int)
{
    std::lock_guard<std::mutex> g(mu_);
    parse_status_ = kUpnpParseReady;
    // A gateway that closes its connection mid-request must not end the process.
    signal(SIGPIPE, SIG_IGN);
    return true;
}

zovo::UPNPDataStruct upnpnat::data()
{
    std::lock_guard<std::mutex> g(mu_);
    return data_;
}

std::string upnpnat::get_device_name()
{
    std::lock_guard<std::mutex> g(mu_);
    return data_.model_name;
}

std::string upnpnat::get_last_error()
{
    std::lock_guard<std::mutex> g(mu_);
    return last_error_;
}

std::string upnpnat::url_host(const std::string& url)
{
    if (url.compare(0, 7, "http://") != 0) return std::string();
    const size_t end = url.find_first_of(":/?#", 7);
    return url.substr(7, end == std::string::npos ? std::string::npos : end - 7);
}

bool upnpnat::description_url_allowed(const std::string& url, uint32_t network_be, uint32_t mask_be)
{
    const std::string host = url_host(url);
    in_addr a{};
    if (host.empty() || inet_pton(AF_INET, host.c_str(), &a) != 1) return false;
    return (a.s_addr & mask_be) == network_be;
}

bool upnpnat::parse_description(const std::string& description_url, const std::string& description_xml,
                                zovo::UPNPDataStruct& data, int& status, std::string& error)
{
    // Depth is checked on the raw text because TinyXML parses nested elements recursively and very
    // deep text could exhaust the stack. This return and the doc.Error() one leave `status` and
    // `error` as the caller set them.
    if (!XmlNestingWithin(description_xml, kMaxNesting)) return false;
    TiXmlDocument doc;
    ParseXmlText(doc, description_xml);
    if (doc.Error()) return false;
    const TiXmlElement* root = doc.RootElement();
    if (!root) return Fail(status, error, kUpnpParseNoRoot, "Fail to can not find root element.\n");

    std::string base;
    if (const char* b = ChildText(root, "URLBase")) {
        base = b;
    } else {
        const size_t slash = description_url.size() > 7 ? description_url.find('/', 7) : std::string::npos;
        if (slash == std::string::npos)
            return Fail(status, error, kUpnpParseNoBase,
                        "Fail to get base_URL from XMLNode \"URLBase\" or describe_url.\n");
        base = description_url.substr(0, slash);
    }

    const TiXmlElement* igd = nullptr;
    // Only top-level devices are looked at. The names are written before the later steps can fail,
    // so `data` may be partly filled when the result is false.
    for (const TiXmlElement* d = root->FirstChildElement("device"); d; d = d->NextSiblingElement("device")) {
        if (const char* t = ChildText(d, "modelName")) data.model_name = t;
        if (const char* t = ChildText(d, "friendlyName")) data.friendly_name = t;
        if (const char* t = ChildText(d, "modelDescription")) data.model_description = t;
        if (TextIs(ChildText(d, "deviceType"), kIgd1, kIgd2)) {
            igd = d;
            break;
        }
    }
    if (!igd)
        return Fail(status, error, kUpnpParseNoDevice,
                    "Fail to find device \"urn:schemas-upnp-org:device:InternetGatewayDevice:1 \"\n");
    const TiXmlElement* list = igd->FirstChildElement("deviceList");
    if (!list)
        return Fail(status, error, kUpnpParseNoBase,
                    " Fail to find deviceList of device \"urn:schemas-upnp-org:device:InternetGatewayDevice:1 \"\n");
    const TiXmlElement* wan = FindDevice(list, kWan1, kWan2);
    if (!wan)
        return Fail(status, error, kUpnpParseNoDevice,
                    "Fail to find device \"urn:schemas-upnp-org:device:WANDevice:1 \"\n");
    list = wan->FirstChildElement("deviceList");
    if (!list)
        return Fail(status, error, kUpnpParseNoBase,
                    " Fail to find deviceList of device \"urn:schemas-upnp-org:device:WANDevice:1 \"\n");
    const TiXmlElement* conn = FindDevice(list, kConn1, kConn2);
    if (!conn)
        return Fail(status, error, kUpnpParseNoDevice,
                    "Fail to find device \"urn:schemas-upnp-org:device:WANConnectionDevice:1\"\n");
    const TiXmlElement* services = conn->FirstChildElement("serviceList");
    if (!services)
        return Fail(status, error, kUpnpParseNoBase,
                    " Fail to find serviceList of device \"urn:schemas-upnp-org:device:WANDevice:1 \"\n");
    const TiXmlElement* service = nullptr;
    const char* type = nullptr;
    // `!service` ends the outer loop, since the break inside leaves only the inner one. Services
    // of other types, such as Layer3Forwarding, are passed over.
    for (const TiXmlElement* s = services->FirstChildElement("service"); s && !service;
         s = s->NextSiblingElement("service")) {
        const char* t = ChildText(s, "serviceType");
        for (const char* want : kServices)
            if (t && std::strcmp(t, want) == 0) {
                service = s;
                type = want;
                break;
            }
    }
    if (!service)
        return Fail(status, error, kUpnpParseNoBase, "can't find  \" SERVICE_WANIP \" or \" SERVICE_WANPPP \" service.\n");

    data.service_type = type;
    std::string control = ChildText(service, "controlURL") ? ChildText(service, "controlURL") : "";
    if (!base.empty() && (base.back() == '/' || base.back() == '\\')) base.pop_back();
    if (control.find("http://") == std::string::npos && control.find("HTTP://") == std::string::npos) {
        if (control.empty() || (control[0] != '/' && control[0] != '\\')) control = "/" + control;
        control = base + control;
    }
    data.control_url = control;
    status = kUpnpParseOk;
    return true;
}

bool upnpnat::discovery(const std::string& local_address, std::shared_ptr<ISearchUpnpEvent> sink, bool same_port)
{
    {
        std::lock_guard<std::mutex> g(mu_);
        sink_ = sink;
        data_.local_address = local_address;
    }
    int error = 0;
    UPNPDev* devices = upnpDiscover(500, local_address.empty() ? nullptr : local_address.c_str(), nullptr,
                                    same_port ? UPNP_LOCAL_PORT_SAME : UPNP_LOCAL_PORT_ANY, 0, 2, &error);
    if (!devices) {
        LOG_WARN("[upnp] not found upnp devices on network!");
        zovo::UPNPDataStruct copy;
        {
            std::lock_guard<std::mutex> g(mu_);
            data_.found = 0;
            data_.status = kUpnpNoGateway;
            data_.status_text = "Fail to find an UPNP NAT.\n";
            last_error_ = data_.status_text;
            copy = data_;
        }
        // mu_ is not recursive, so the sink is called with a copy after the lock is released; it
        // may call data() or get_last_error() from inside the callback.
        if (sink) sink->OnSearchUpnp(copy);
        return false;
    }
    const auto subnets = LocalSubnets(local_address);
    zovo::UPNPDataStruct parsed;
    bool ok = false;
    // The first device that passes the checks below wins. stop_ is read between devices, so a
    // fetch already under way runs on to its own limit.
    for (UPNPDev* d = devices; d && !stop_.load(); d = d->pNext) {
        const std::string url = d->descURL ? d->descURL : "";
        bool allowed = false;
        for (const auto& [net, mask] : subnets) allowed = allowed || description_url_allowed(url, net, mask);
        if (!allowed) {
            LOG_WARN("[upnp] description %s is not on the local network, not fetched", url.c_str());
            continue;
        }
        std::string text;
        const Fetch fetched = FetchDescription(url, &text);
        if (fetched == Fetch::kTooLarge) {
            LOG_WARN("[upnp] description %s is over %zu bytes, not read", url.c_str(), kUpnpMaxDescription);
            continue;
        }
        if (fetched != Fetch::kOk) {
            LOG_WARN("[upnp] description %s could not be read", url.c_str());
            continue;
        }
        // A fresh struct per device keeps names from a failed description out of the next one.
        zovo::UPNPDataStruct candidate;
        int status = 0;
        std::string perror;
        if (!parse_description(url, text, candidate, status, perror)) {
            std::lock_guard<std::mutex> g(mu_);
            parse_status_ = status;
            last_error_ = perror;
            continue;
        }
        // URLBase or an absolute control URL can point elsewhere, and the mapping requests would
        // go there. A control URL with an upper-case scheme gives an empty host here and is
        // skipped too.
        if (url_host(candidate.control_url) != url_host(url)) {
            LOG_WARN("[upnp] control url %s names another host than %s, ignored", candidate.control_url.c_str(),
                     url.c_str());
            continue;
        }
        LOG_INFO("[upnp] discovery ok, find root devices: %s", url.c_str());
        parsed = std::move(candidate);
        ok = true;
        break;
    }
    freeUPNPDevlist(devices);
    zovo::UPNPDataStruct copy;
    {
        std::lock_guard<std::mutex> g(mu_);
        // Copied field by field, because `parsed` has no local address and assigning it whole
        // would wipe the one stored at the start.
        if (ok) {
            data_.service_type = parsed.service_type;
            data_.control_url = parsed.control_url;
            data_.model_name = parsed.model_name;
            data_.model_description = parsed.model_description;
            data_.friendly_name = parsed.friendly_name;
            data_.found = 1;
            data_.status = kUpnpSearchOk;
            data_.status_text = "search ok";
        } else {
            data_.found = 0;
            data_.status = kUpnpNoGateway;
            data_.status_text = "Fail to find an UPNP NAT.\n";
            // A parse failure has a more exact text, which is kept. Input that is not XML leaves
            // the text empty, and the generic message then fills it.
            if (last_error_.empty()) last_error_ = data_.status_text;
        }
        copy = data_;
    }
    if (sink) sink->OnSearchUpnp(copy);
    return ok;
}

bool upnpnat::add_port_mapping(const char* description, const char* internal_client, uint16_t external_port,
                               uint16_t internal_port, const char* protocol)
{
    LOG_INFO("[upnp] add_port_mapping external port %d, internalclient ip %s, internal port %d", external_port,
             internal_client ? internal_client : "", internal_port);
    const zovo::UPNPDataStruct d = data();
    const char* desc = description && *description ? description : "teskupnpc";
    const std::string ext = Decimal(external_port), in = Decimal(internal_port);
    const std::string lease = Decimal(kUpnpLeaseSeconds);
    int r = UPNP_AddPortMapping(d.control_url.c_str(), d.service_type.c_str(), ext.c_str(), in.c_str(),
                                internal_client, desc, protocol, nullptr, lease.c_str());
    // Such a gateway refuses the 3600-second lease, so the request is repeated with lease 0, which
    // does not expire and stays until it is deleted.
    if (r == kOnlyPermanentLeases) {
        LOG_INFO("[upnp] the gateway takes only unlimited leases");
        r = UPNP_AddPortMapping(d.control_url.c_str(), d.service_type.c_str(), ext.c_str(), in.c_str(),
                                internal_client, desc, protocol, nullptr, "0");
    }
    std::lock_guard<std::mutex> g(mu_);
    if (r == UPNPCOMMAND_SUCCESS) {
        data_.status = kUpnpMappingAdded;
        LOG_INFO("[upnp] add_port_mapping ok");
        return true;
    }
    data_.status = kUpnpAddFailed;
    data_.status_text = std::string("Fail to add port mapping (") + desc + "/ " + (protocol ? protocol : "") + ")\n";
    last_error_ = data_.status_text + strupnperror(r);
    return false;
}

// `internal_client` and `internal_port` are only logged: the gateway finds the mapping by external
// port and protocol.
bool upnpnat::del_port_mapping(const char* description, const char* internal_client, uint16_t external_port,
                               uint16_t internal_port, const char* protocol)
{
    LOG_INFO("[upnp] del_port_mapping external port %d, internalclient ip %s, internal port %d", external_port,
             internal_client ? internal_client : "", internal_port);
    const zovo::UPNPDataStruct d = data();
    const std::string ext = Decimal(external_port);
    const int r = UPNP_DeletePortMapping(d.control_url.c_str(), d.service_type.c_str(), ext.c_str(), protocol, nullptr);
    std::lock_guard<std::mutex> g(mu_);
    if (r == UPNPCOMMAND_SUCCESS) {
        data_.status = kUpnpMappingDeleted;
        data_.status_text = "Delete port mapping ok!";
        LOG_INFO("[upnp] Delete port mapping ok!");
        return true;
    }
    data_.status = kUpnpDeleteFailed;
    data_.status_text = std::string("Fail to delete port mapping (") + (description ? description : "") + "/ " +
                        (protocol ? protocol : "") + ")\n";
    last_error_ = data_.status_text;
    return false;
}

int upnpnat::get_specific_port_mapping_entry(const std::string& protocol, uint16_t external_port,
                                             std::string& internal_client, std::string& internal_port,
                                             std::string& description)
{
    const zovo::UPNPDataStruct d = data();
    // miniupnpc fills these arrays without being told their sizes, so they must not be made
    // smaller than its header asks for.
    char client[64] = {0}, port[16] = {0}, desc[100] = {0}, enabled[8] = {0}, lease[16] = {0};
    const std::string ext = Decimal(external_port);
    const int r = UPNP_GetSpecificPortMappingEntry(d.control_url.c_str(), d.service_type.c_str(), ext.c_str(),
                                                   protocol.c_str(), nullptr, client, port, desc, enabled, lease);
    // On failure the three output strings keep their old values.
    if (r != UPNPCOMMAND_SUCCESS) return r;
    internal_client = client;
    internal_port = port;
    description = desc;
    return 0;
}

namespace {

bool get_portentry(const std::string& control_url, const std::string& service_type, int index,
                   UPNPPortMappingEntry* entry)
{
    char ext[16] = {0}, client[64] = {0}, in[16] = {0}, proto[8] = {0}, desc[100] = {0}, enabled[8] = {0},
         remote[80] = {0}, lease[16] = {0};
    const std::string i = Decimal(static_cast<unsigned>(index));
    // `entry` is written only after success. The gateway sends numbers as text, so "5000" becomes
    // 5000 through atoi.
    if (UPNP_GetGenericPortMappingEntry(control_url.c_str(), service_type.c_str(), i.c_str(), ext, client, in, proto,
                                        desc, enabled, remote, lease) != UPNPCOMMAND_SUCCESS)
        return false;
    entry->index = index;
    entry->remote_host = remote;
    entry->external_port = static_cast<uint16_t>(std::atoi(ext));
    entry->internal_client = client;
    entry->internal_port = std::atoi(in);
    entry->description = desc;
    entry->protocol = proto;
    entry->enabled = enabled;
    return true;
}

}  // namespace

bool upnpnat::get_portmappingentry(std::map<int, UPNPPortMappingEntry>& out)
{
    const zovo::UPNPDataStruct d = data();
    out.clear();
    // A gateway lists at most this many; the index loop ends there anyway.
    constexpr int kMaxEntries = 1024;
    int index = 0;
    for (; index < kMaxEntries && !stop_.load(); ++index) {
        UPNPPortMappingEntry e;
        // No count is asked for beforehand; the first index the gateway refuses, normally the one
        // past the end, stops the listing.
        if (!get_portentry(d.control_url, d.service_type, index, &e)) break;
        if (e.enabled == "1") out[e.external_port] = e;
    }
    // Counts entries read, not enabled ones: three disabled mappings give true with an empty map,
    // while a failure at index 0 gives false.
    return index > 0;
}
