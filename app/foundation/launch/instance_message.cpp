/*
 * Encodes and parses the text message by which a second start hands its command and addresses to
 * the running instance. The encoder and parser share one address check and the same limits, so the
 * encoder leaves out addresses that the parser would refuse. Parsing works on all bytes gathered
 * so far and reports whether to wait, accept or refuse.
 */
#include "app/foundation/launch/instance_message.h"

#include <algorithm>
#include <cctype>

namespace {

// Excludes blanks, control characters and non-ASCII bytes, whether char is signed or not. With
// line feeds excluded, an address cannot break the line framing of a message.
bool Printable(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return c > 0x20 && c < 0x7f; });
}

bool EqualsNoCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

bool IsOpenableAddress(std::string_view text)
{
    if (text.empty() || text.size() > kInstanceUrlMaxBytes || !Printable(text))
        return false;
    size_t colon = text.find(':');
    // Something must follow the colon: the bare scheme with its colon is not openable.
    return colon != std::string_view::npos && EqualsNoCase(text.substr(0, colon), kAuthScheme) &&
           colon + 1 < text.size();
}

std::vector<std::string> OpenedAddresses(const std::vector<std::string>& arguments)
{
    std::vector<std::string> out;
    for (const std::string& a : arguments)
        if (IsOpenableAddress(a) && out.size() < kInstanceMessageMaxUrls)
            out.push_back(a);
    return out;
}

std::string EncodeInstanceMessage(const InstanceMessage& message)
{
    // The command is written unchecked; the parser accepts only kInstanceReopen.
    std::string out = message.command + "\n";
    size_t count = 0;
    for (const std::string& u : message.urls) {
        // The 2 covers this address's line feed and the closing empty line. An address that would
        // overflow is skipped rather than ending the loop, so a shorter one after it can still
        // fit.
        if (!IsOpenableAddress(u) || count == kInstanceMessageMaxUrls ||
            out.size() + u.size() + 2 > kInstanceMessageMaxBytes)
            continue;
        out += u;
        out += '\n';
        ++count;
    }
    out += '\n';
    return out;
}

InstanceParse ParseInstanceMessage(std::string_view bytes, InstanceMessage* out, std::string* error)
{
    auto refuse = [error](std::string why) {
        if (error)
            *error = std::move(why);
        return InstanceParse::kRefused;
    };
    size_t end = bytes.find("\n\n");
    if (end == std::string_view::npos) {
        // With the limit reached and no closing empty line, even one more byte would make the
        // message too long, so waiting is pointless.
        if (bytes.size() >= kInstanceMessageMaxBytes)
            return refuse("longer than " + std::to_string(kInstanceMessageMaxBytes) + " bytes");
        return InstanceParse::kIncomplete;
    }
    if (end + 2 > kInstanceMessageMaxBytes)
        return refuse("longer than " + std::to_string(kInstanceMessageMaxBytes) + " bytes");
    if (end + 2 != bytes.size())
        return refuse("bytes after the message");
    // Keeps the line feed of the last line, so each search in the loop finds one and nl is never
    // npos. For "reopen\n\n", end is 6 and body is "reopen\n".
    std::string_view body = bytes.substr(0, end + 1);
    InstanceMessage message;
    bool first = true;
    while (!body.empty()) {
        size_t nl = body.find('\n');
        std::string_view line = body.substr(0, nl);
        body.remove_prefix(nl + 1);
        if (first) {
            if (line != kInstanceReopen)
                return refuse("unknown command");
            message.command = std::string(line);
            first = false;
            continue;
        }
        if (!IsOpenableAddress(line))
            return refuse("not an address of the application's scheme");
        if (message.urls.size() == kInstanceMessageMaxUrls)
            return refuse("more than " + std::to_string(kInstanceMessageMaxUrls) + " addresses");
        message.urls.emplace_back(line);
    }
    // The caller's message is written only here, so an incomplete or refused one leaves it
    // untouched.
    if (out)
        *out = std::move(message);
    return InstanceParse::kComplete;
}

std::string AddressForLog(std::string_view url)
{
    size_t cut = url.find_first_of("?#");
    std::string_view kept = url.substr(0, cut);
    std::string out;
    // Limits the logged text to 200 bytes and replaces blanks, control and non-ASCII bytes, so
    // that an address cannot break up a log line.
    for (char c : kept.substr(0, 200))
        out += (c > 0x20 && c < 0x7f) ? c : '?';
    return out;
}
