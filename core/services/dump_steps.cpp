/*
 * Turns a diagnosis step number into its display name and splits a "host:port" text into its two
 * parts. Both functions return false on input they cannot use and then leave the output arguments
 * as they were.
 */
#include <cctype>

#include "core/services/policy_records.h"

bool GetDumpName(int type, std::string& name)
{
    // The position is the step type, 0 to 4, so inserting a name in the middle would renumber
    // those after it.
    static const char* const kNames[] = {"API服务器", "VPN服务器", "P2P转发服务器", "组成员冲突", "旁路冲突"};
    if (type < 0 || type >= static_cast<int>(sizeof kNames / sizeof kNames[0])) return false;
    name = kNames[type];
    return true;
}

bool SplitAddressToHostAndPort(const std::string& address, std::string& host, uint16_t& port)
{
    size_t colon = address.find(':');
    if (colon == std::string::npos) return false;
    // atoi's reading, without its undefined overflow: leading blanks, a sign, digits.
    size_t i = colon + 1;
    while (i < address.size() && std::isspace(static_cast<unsigned char>(address[i]))) ++i;
    bool negative = false;
    if (i < address.size() && (address[i] == '+' || address[i] == '-')) negative = address[i++] == '-';
    long long value = 0;
    // Once the limit is reached, further digits are skipped without being added, so value cannot
    // overflow however long the text is.
    for (; i < address.size() && std::isdigit(static_cast<unsigned char>(address[i])); ++i)
        if (value < 0x7FFFFFFF) value = value * 10 + (address[i] - '0');
    if (value > 0x7FFFFFFF) value = 0x7FFFFFFF;
    host = address.substr(0, colon);
    // The cast keeps the low 16 bits: 65537 becomes 1 and -1 becomes 65535.
    port = static_cast<uint16_t>(negative ? -value : value);
    return true;
}
