#include "app/foundation/platform/vendor_identifier.h"

#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <random>

namespace {
// This application's own 128-bit id: the key schedule of systemd's
// sd_id128_get_machine_app_specific() with it gives an id that other programs
// using the same machine id cannot link to ours.
constexpr std::array<uint8_t, 16> kAppId = {0x53, 0xd8, 0xe6, 0xc9, 0xaf, 0xd9, 0xeb, 0xb2,
                                            0x4e, 0x94, 0x35, 0x26, 0xe2, 0xb0, 0x1c, 0xeb};

int hex_value(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string format_uuid(std::array<uint8_t, 16> id)
{
    id[6] = static_cast<uint8_t>((id[6] & 0x0F) | 0x40);  // version 4
    id[8] = static_cast<uint8_t>((id[8] & 0x3F) | 0x80);  // RFC 4122 variant
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(36);
    for (size_t i = 0; i < id.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out.push_back(digits[id[i] >> 4]);
        out.push_back(digits[id[i] & 0x0F]);
    }
    return out;
}
}  // namespace

std::string DeriveVendorIdentifier(std::string_view machine_id)
{
    if (!machine_id.empty() && machine_id.back() == '\n') machine_id.remove_suffix(1);
    if (machine_id.size() != 32) return {};
    std::array<uint8_t, 16> base{};
    bool any = false;
    for (size_t i = 0; i < base.size(); ++i) {
        int hi = hex_value(machine_id[2 * i]);
        int lo = hex_value(machine_id[2 * i + 1]);
        if (hi < 0 || lo < 0) return {};
        base[i] = static_cast<uint8_t>(hi << 4 | lo);
        any = any || base[i] != 0;
    }
    if (!any) return {};
    unsigned char mac[32];
    unsigned int mac_len = 0;
    if (!HMAC(EVP_sha256(), base.data(), static_cast<int>(base.size()), kAppId.data(), kAppId.size(), mac,
              &mac_len) ||
        mac_len < 16)
        return {};
    std::array<uint8_t, 16> id{};
    std::copy(mac, mac + id.size(), id.begin());
    return format_uuid(id);
}

std::string RandomVendorIdentifier()
{
    std::array<uint8_t, 16> id{};
    if (RAND_bytes(id.data(), static_cast<int>(id.size())) != 1) {
        std::random_device device;
        for (auto& byte : id) byte = static_cast<uint8_t>(device());
    }
    return format_uuid(id);
}

std::string VendorIdentifier(const std::string& machine_id_path)
{
    std::ifstream in(machine_id_path, std::ios::binary);
    std::string text;
    if (in) {
        char buffer[64];
        in.read(buffer, sizeof buffer);
        text.assign(buffer, static_cast<size_t>(in.gcount()));
    }
    std::string derived = DeriveVendorIdentifier(text);
    return derived.empty() ? RandomVendorIdentifier() : derived;
}
