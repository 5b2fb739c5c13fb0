/*
 * Holds text helpers that keep no state of their own and hand results back by value or through
 * output parameters. The mirror address parser builds on String::split and the address type
 * lookup, and assigns its outputs only after every check has passed.
 */
#include "base/str_util.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/p2p_mirror_addr_type.h"

namespace common::str {

void String::split(const std::string& text, const std::string& separators, std::vector<std::string>& out)
{
    size_t start = 0;
    for (;;) {
        const size_t cut = text.find_first_of(separators, start);
        if (cut == std::string::npos) {
            // The tail is added even when empty, so "a," gives "a" and "", and an empty text gives
            // one empty piece.
            out.emplace_back(text, start);
            return;
        }
        out.emplace_back(text, start, cut - start);
        start = cut + 1;
    }
}

std::string String::toLower(const std::string& text)
{
    std::string out(text);
    for (char& c : out) {
        // Passing a negative char other than EOF to tolower is undefined, hence the cast to
        // unsigned char first.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

int String::TimeToString(std::string& out, time_t t)
{
    struct tm local {};
    if (localtime_r(&t, &local) == nullptr) {
        return 0;
    }
    // Wide enough for any int year the calendar conversion can give.
    char buf[64];
    std::snprintf(buf, sizeof(buf), "%04d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    out = buf;
    return 0;
}

std::string XmlEscape(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // The output is not scanned again, so the ampersand that begins an entity is not escaped a
        // second time.
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out.push_back(c);
        }
    }
    return out;
}

}  // namespace common::str

namespace zovo {

int error() { return errno; }

std::string format_message(int err)
{
    // strerror itself may share one buffer between threads.
    char buf[256];
    // This strerror_r returns the text's address, which may be a fixed string instead of buf, so
    // the result is used and not the buffer.
    return strerror_r(err, buf, sizeof(buf));
}

}  // namespace zovo

bool parse_p2p_preset_mirror_addr_string(const std::string& text, int& type, std::string& addr, uint16_t& port)
{
    std::vector<std::string> pieces;
    common::str::String::split(text, ",", pieces);
    // Empty pieces count here, so a missing address still gives three pieces and is caught below,
    // while an extra comma gives four and fails.
    if (pieces.size() != 3) {
        return false;
    }
    const int t = get_p2p_mirror_preset_addr_type(pieces[0].c_str());
    if (t < 0 || pieces[1].empty()) {
        return false;
    }
    // atoi's reading (blanks, sign, digits up to the first other byte) without
    // its undefined result on overflow: strtol saturates, which fails the range check.
    const long p = std::strtol(pieces[2].c_str(), nullptr, 10);
    // The lower bound also rejects a piece without digits, which strtol reads as 0.
    if (p < 1 || p > 65535) {
        return false;
    }
    type = t;
    addr = pieces[1];
    port = static_cast<uint16_t>(p);
    return true;
}
