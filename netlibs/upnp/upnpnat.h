// The home gateway's UPnP port mapping, over miniupnpc: finding the
// gateway (SSDP search, then its device description read with TinyXML),
// adding, deleting and listing port mappings on its WAN connection
// service.
//
// Only the gateway's own description is fetched: an http:// URL whose host
// is an IPv4 literal in the subnet of the local address, read here with a
// bound of 64 KiB and five seconds (a device on the LAN can neither flood
// nor stall discovery), and only taken when its control URL names the same
// host. Mappings are added with a finite
// lease, so that a client that dies leaves no lasting forwarding behind.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

struct UPNPPortMappingEntry {
    int index = 0;
    std::string remote_host;
    uint16_t external_port = 0;
    std::string internal_client;
    int internal_port = 0;
    std::string description;
    std::string protocol;
    std::string enabled;  // "1" when enabled
};

namespace zovo {

// The last operation's outcome and what is known of the gateway.
struct UPNPDataStruct {
    int found = 0;
    int status = -1;
    std::string status_text;
    std::string local_address;
    std::string reserved1;
    std::string reserved2;
    std::string service_type;
    std::string control_url;
    std::string model_name;
    std::string model_description;
    std::string friendly_name;
    std::map<int, UPNPPortMappingEntry> mappings;
};

}  // namespace zovo

// Statuses of UPNPDataStruct and of parse_description.
constexpr int kUpnpSearchOk = 11;
constexpr int kUpnpMappingAdded = 15;
constexpr int kUpnpMappingDeleted = 16;
constexpr int kUpnpNoGateway = 37;
constexpr int kUpnpAddFailed = 35;
constexpr int kUpnpDeleteFailed = 36;
constexpr int kUpnpParseOk = 14;
constexpr int kUpnpParseNoBase = 30;
constexpr int kUpnpParseNoRoot = 33;
constexpr int kUpnpParseNoDevice = 34;
constexpr int kUpnpParseReady = 10;

// The longest device description read.
constexpr size_t kUpnpMaxDescription = 64 * 1024;
// Lease of an added mapping, in seconds; renewed every cycle of its owner.
constexpr int kUpnpLeaseSeconds = 3600;

class ISearchUpnpEvent {
public:
    virtual ~ISearchUpnpEvent() = default;
    virtual void OnSearchUpnp(const zovo::UPNPDataStruct& data) = 0;
};

// What a port-mapping owner asks of the gateway; the calls work on the
// gateway found by the last discovery.
class IUpnpGateway {
public:
    virtual ~IUpnpGateway() = default;
    virtual bool init(int, int) = 0;
    virtual bool discovery(const std::string& local_address, std::shared_ptr<ISearchUpnpEvent> sink,
                           bool same_port) = 0;
    virtual bool add_port_mapping(const char* description, const char* internal_client, uint16_t external_port,
                                  uint16_t internal_port, const char* protocol) = 0;
    virtual bool del_port_mapping(const char* description, const char* internal_client, uint16_t external_port,
                                  uint16_t internal_port, const char* protocol) = 0;
    // 0 when the gateway holds a mapping of (protocol, external port), else the library's error.
    virtual int get_specific_port_mapping_entry(const std::string& protocol, uint16_t external_port,
                                                std::string& internal_client, std::string& internal_port,
                                                std::string& description) = 0;
    // The enabled mappings, by external port; false when none could be read.
    virtual bool get_portmappingentry(std::map<int, UPNPPortMappingEntry>& out) = 0;
    // From any thread: ends the device loop of discovery and the listing loop.
    virtual void stop() = 0;
    virtual std::string get_device_name() = 0;
    virtual std::string get_last_error() = 0;
};

class upnpnat : public IUpnpGateway {
public:
    upnpnat() = default;
    ~upnpnat() override = default;

    bool init(int, int) override;
    bool discovery(const std::string& local_address, std::shared_ptr<ISearchUpnpEvent> sink,
                   bool same_port) override;
    bool add_port_mapping(const char* description, const char* internal_client, uint16_t external_port,
                          uint16_t internal_port, const char* protocol) override;
    bool del_port_mapping(const char* description, const char* internal_client, uint16_t external_port,
                          uint16_t internal_port, const char* protocol) override;
    int get_specific_port_mapping_entry(const std::string& protocol, uint16_t external_port,
                                        std::string& internal_client, std::string& internal_port,
                                        std::string& description) override;
    bool get_portmappingentry(std::map<int, UPNPPortMappingEntry>& out) override;
    void stop() override { stop_.store(true); }
    std::string get_device_name() override;
    std::string get_last_error() override;

    // Reads a device description: the WAN connection service's type and
    // absolute control URL, and the gateway's names, into `data`. False
    // with `status` and `error` set (or, for text that is no XML, with
    // nothing set).
    static bool parse_description(const std::string& description_url, const std::string& description_xml,
                                  zovo::UPNPDataStruct& data, int& status, std::string& error);

    // Whether a description URL may be fetched: http://, an IPv4 literal
    // host inside the subnet `network_be`/`mask_be`.
    static bool description_url_allowed(const std::string& url, uint32_t network_be, uint32_t mask_be);
    // The host of an http:// URL ("" when there is none).
    static std::string url_host(const std::string& url);

    zovo::UPNPDataStruct data();

private:
    std::mutex mu_;
    int parse_status_ = 0;
    std::string last_error_;
    std::shared_ptr<ISearchUpnpEvent> sink_;
    zovo::UPNPDataStruct data_;
    std::atomic<bool> stop_{false};
};
