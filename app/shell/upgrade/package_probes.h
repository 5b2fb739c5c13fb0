// What a downloaded file looks like from its first bytes: an HTML or error
// page that a server gave instead of the package, or a Debian package
// (an "ar" archive whose first member is "debian-binary").
#pragma once

#include <string>
#include <string_view>

class RuzPackageProbes {
public:
    // The first bytes of a file (at most 1024 are looked at). Empty: YES.
    // Not valid UTF-8: NO. Else YES when the lowercased text holds "<html",
    // "<!doctype html", "<head", "<body" or "404".
    static bool bytesLookLikeHTML(std::string_view head);
    // "!<arch>\n" followed by a member header whose name is "debian-binary".
    static bool bytesLookLikePkg(std::string_view head);

    // The same for a file (read without following a link); an unreadable
    // file looks like HTML and like no package.
    static bool fileLooksLikeHTML(const std::string& path);
    static bool fileLooksLikePkg(const std::string& path);

    // Whether `text` is well-formed UTF-8 (a character cut at the very end
    // of a prefix counts as well-formed).
    static bool validUtf8Prefix(std::string_view text);
};
