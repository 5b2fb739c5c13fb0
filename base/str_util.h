// Small text helpers shared across the daemon: splitting at separator
// characters, lower-casing, local date-time texts, the last system error and
// its text, XML text escaping, and the command-line preset of a P2P mirror
// address.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace common::str {

class String {
public:
    // Appends the pieces of `text` cut at every character found in `separators`
    // (a set of characters, not a word). Empty pieces are kept, so n separators
    // always give n + 1 pieces; the list is not cleared first.
    static void split(const std::string& text, const std::string& separators, std::vector<std::string>& out);

    // Only the ASCII letters change.
    static std::string toLower(const std::string& text);

    // "YYYY-MM-DD hh:mm:ss" in local time; `out` is left as it was when the
    // time cannot be converted. Returns 0.
    static int TimeToString(std::string& out, time_t t);
};

// `text` fit for XML character data and attribute values: "&", "<", ">" and
// the double quote become entities; every other byte stays.
std::string XmlEscape(std::string_view text);

}  // namespace common::str

namespace zovo {

// The calling thread's errno.
int error();
// The system's text for an error number.
std::string format_message(int err);

}  // namespace zovo

// "type,address,port" with a mirror address type name of either spelling, a
// non-empty address and a port of 1 to 65535. The outputs are set only on true.
bool parse_p2p_preset_mirror_addr_string(const std::string& text, int& type, std::string& addr, uint16_t& port);
