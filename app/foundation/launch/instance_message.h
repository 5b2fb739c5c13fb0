// What a second start of the program tells the one already running for the
// user: a command ("reopen") and the addresses of the application's scheme it
// was started with (the desktop hands them over as arguments). Text, one item
// a line, closed by an empty line. The reader takes nothing that a start
// could not have sent: an unknown command, a control character, an address
// of another scheme, or more than the bounds below.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

struct InstanceMessage {
    std::string command;
    std::vector<std::string> urls;
};

inline constexpr const char* kInstanceReopen = "reopen";
// The overseas sign-in's callback scheme, the one the desktop entry claims.
inline constexpr const char* kAuthScheme = "x-zudadizudid-auth";
inline constexpr size_t kInstanceMessageMaxBytes = 65536;
inline constexpr size_t kInstanceMessageMaxUrls = 32;
inline constexpr size_t kInstanceUrlMaxBytes = 4096;

// An address of the application's scheme (case-insensitive, as schemes are),
// of printable ASCII without blanks, at most kInstanceUrlMaxBytes long.
bool IsOpenableAddress(std::string_view text);
// The openable addresses among a start's arguments, in order, at most kInstanceMessageMaxUrls.
std::vector<std::string> OpenedAddresses(const std::vector<std::string>& arguments);

// The message's bytes; addresses the reader would refuse are left out.
std::string EncodeInstanceMessage(const InstanceMessage& message);

enum class InstanceParse {
    kIncomplete,  // no closing empty line yet, and still within the bounds
    kComplete,
    kRefused,  // `error` says why
};
// Reads one message from the bytes received so far.
InstanceParse ParseInstanceMessage(std::string_view bytes, InstanceMessage* out, std::string* error);

// An address for a log line: scheme, host and path; the query, which carries
// the sign-in code, and the fragment are left out.
std::string AddressForLog(std::string_view url);
