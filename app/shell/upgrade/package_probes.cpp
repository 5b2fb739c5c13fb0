/*
 * Judges content by its leading bytes. The file probes read a bounded head through ReadHead and
 * pass it to the byte probes, which hold the actual rules and also work on memory. The HTML probe
 * first requires text that validUtf8Prefix accepts, so binary data that happens to contain a mark
 * is not taken for a page.
 */
#include "app/shell/upgrade/package_probes.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>

namespace {

constexpr size_t kHead = 1024;
constexpr std::string_view kArMagic = "!<arch>\n";
constexpr std::string_view kDebianMember = "debian-binary";

// A failed open or read and an empty file both return an empty string; `ok` is what tells them
// apart.
std::string ReadHead(const std::string& path, size_t limit, bool& ok)
{
    ok = false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::string();
    std::string out(limit, '\0');
    size_t got = 0;
    // read may return fewer bytes than asked, so the loop goes on until the limit or the end of
    // the file.
    while (got < limit) {
        const ssize_t n = ::read(fd, out.data() + got, limit - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return std::string();
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    out.resize(got);
    ok = true;
    return out;
}

}  // namespace

bool RuzPackageProbes::validUtf8Prefix(std::string_view s)
{
    size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        // The first byte gives the length: 0xE4 means 3. Continuation bytes, 0xC0 and 0xC1
        // (overlong forms) and 0xF5 upwards give 0 and are refused.
        size_t n = b < 0x80 ? 1 : (b >= 0xC2 && b < 0xE0) ? 2 : (b >= 0xE0 && b < 0xF0) ? 3 : (b >= 0xF0 && b < 0xF5) ? 4 : 0;
        if (n == 0) return false;
        for (size_t k = 1; k < n; ++k) {
            if (i + k >= s.size()) return true;  // cut by the prefix's end
            const auto t = static_cast<unsigned char>(s[i + k]);
            if ((t & 0xC0) != 0x80) return false;
            // Overlong forms, surrogates and values above U+10FFFF.
            if (k == 1 && ((b == 0xE0 && t < 0xA0) || (b == 0xED && t >= 0xA0) || (b == 0xF0 && t < 0x90) ||
                           (b == 0xF4 && t >= 0x90)))
                return false;
        }
        i += n;
    }
    return true;
}

bool RuzPackageProbes::bytesLookLikeHTML(std::string_view head)
{
    if (head.empty()) return true;
    // The cut may split a character, which validUtf8Prefix tolerates at the end.
    head = head.substr(0, kHead);
    if (!validUtf8Prefix(head)) return false;
    std::string lower(head);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char* mark : {"<html", "<!doctype html", "<head", "<body", "404"})
        if (lower.find(mark) != std::string::npos) return true;
    return false;
}

bool RuzPackageProbes::bytesLookLikePkg(std::string_view head)
{
    // The member header: a 16-byte name field, "debian-binary" padded (with
    // the GNU form's "/" ending allowed).
    if (head.size() < kArMagic.size() + 16 || head.substr(0, kArMagic.size()) != kArMagic) return false;
    const std::string_view name = head.substr(kArMagic.size(), 16);
    if (name.substr(0, kDebianMember.size()) != kDebianMember) return false;
    for (size_t i = kDebianMember.size(); i < name.size(); ++i) {
        // A slash counts only directly after the name, at index 13; what follows must be spaces,
        // so "debian-binary/  " passes and "debian-binary2  " does not.
        if (name[i] == '/' && i == kDebianMember.size()) continue;
        if (name[i] != ' ') return false;
    }
    return true;
}

bool RuzPackageProbes::fileLooksLikeHTML(const std::string& path)
{
    bool ok = false;
    const std::string head = ReadHead(path, kHead, ok);
    return !ok || bytesLookLikeHTML(head);
}

bool RuzPackageProbes::fileLooksLikePkg(const std::string& path)
{
    bool ok = false;
    // 8 bytes of magic and the 16-byte name field: 24 bytes are enough to decide.
    const std::string head = ReadHead(path, kArMagic.size() + 16, ok);
    return ok && bytesLookLikePkg(head);
}
