/*
 * Finds localized text, resources and version keys for the program. Locale variables become
 * language tags, the tags pick one of two table languages, and LocalizedString looks the key up in
 * that language's table. QtBundle parses its tables from compiled-in .strings resources and caches
 * them for the process. FakeBundle answers the same calls from maps that its setters fill, so the
 * fallback rules are the same code for both.
 */
#include "app/foundation/platform/bundle.h"

#include <QFile>

#include <mutex>

#include "zv_app_version.h"

namespace {

SeamSlot<Bundle>& Slot()
{
    static SeamSlot<Bundle> slot([] { return std::make_shared<QtBundle>(); });
    return slot;
}

std::string TableKey(const std::string& language, const std::string& table)
{
    return language + "/" + (table.empty() ? std::string("Localizable") : table);
}

void SkipSpaceAndComments(std::string_view t, size_t& i, bool& bad)
{
    while (i < t.size()) {
        char c = t[i];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            ++i;
        } else if (t.compare(i, 2, "//") == 0) {
            size_t e = t.find('\n', i);
            i = e == std::string_view::npos ? t.size() : e + 1;
        } else if (t.compare(i, 2, "/*") == 0) {
            size_t e = t.find("*/", i + 2);
            if (e == std::string_view::npos) {
                bad = true;
                i = t.size();
            } else {
                i = e + 2;
            }
        } else {
            return;
        }
    }
}

// Expects i on the opening quote and leaves it just past the closing one. False means there was no
// quote at i or the text ended inside the string; in the second case out holds the part read.
bool ReadQuoted(std::string_view t, size_t& i, std::string& out)
{
    if (i >= t.size() || t[i] != '"')
        return false;
    ++i;
    out.clear();
    while (i < t.size()) {
        char c = t[i++];
        if (c == '"')
            return true;
        if (c != '\\') {
            out += c;
            continue;
        }
        if (i >= t.size())
            return false;
        char e = t[i++];
        switch (e) {
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        // An unknown escape keeps its backslash: \q comes out as the same two characters.
        default: out += '\\'; out += e; break;
        }
    }
    return false;
}

}  // namespace

std::shared_ptr<Bundle> Bundle::Current() { return Slot().Get(); }
std::shared_ptr<Bundle> Bundle::Install(std::shared_ptr<Bundle> bundle) { return Slot().Install(std::move(bundle)); }

std::string Bundle::LocalizedString(const std::string& key, const std::string& value, const std::string& table) const
{
    std::vector<std::string> langs = PreferredLanguages();
    std::string lang = TableLanguageFor(langs);
    // English is the second try, for a first language that has no table at all.
    for (const std::string& l : {lang, std::string("en")}) {
        auto entries = StringTable(l, table);
        if (!entries)
            continue;
        // An empty text found in the table is returned as it is; the default is only for a missing
        // key.
        if (auto it = entries->find(key); it != entries->end())
            return it->second;
        break;  // the chosen table lacks the key: like NSBundle, no other language is tried
    }
    return value.empty() ? key : value;
}

std::string LocalizedString(const std::string& key, const std::string& value)
{
    return Bundle::Current()->LocalizedString(key, value);
}

// Gathers raw locale names in order of preference, then turns them into tags without duplicates.
// With LANGUAGE "zh_TW:en_US" and only LANG "zh_TW.UTF-8" besides, the names are zh_TW, en_US,
// zh_TW.UTF-8 and the result is zh-Hant, en-US.
std::vector<std::string> PreferredLanguagesFrom(const EnvLookup& env)
{
    std::vector<std::string> names;
    auto add_list = [&](const char* v, char sep) {
        if (!v)
            return;
        std::string s(v);
        size_t start = 0;
        // The <= lets an empty value or a trailing separator yield one empty name, which the
        // filter below drops.
        while (start <= s.size()) {
            size_t end = s.find(sep, start);
            names.push_back(s.substr(start, end == std::string::npos ? std::string::npos : end - start));
            if (end == std::string::npos)
                break;
            start = end + 1;
        }
    };
    // LANGUAGE is honoured only with a real locale, as gettext does.
    const char* lc_all = env("LC_ALL");
    const char* lc_messages = env("LC_MESSAGES");
    const char* lang = env("LANG");
    // An empty LC_ALL or LC_MESSAGES counts as unset here. The result only decides whether
    // LANGUAGE is read.
    const char* effective = lc_all && *lc_all ? lc_all : lc_messages && *lc_messages ? lc_messages : lang;
    std::string eff = effective ? effective : "";
    if (!eff.empty() && eff != "C" && eff != "POSIX")
        add_list(env("LANGUAGE"), ':');
    // A C string cannot contain '\0', so with this separator the value is added whole.
    add_list(lc_all, '\0');
    add_list(lc_messages, '\0');
    add_list(lang, '\0');

    std::vector<std::string> out;
    for (std::string n : names) {
        // Cuts the encoding and modifier before the test for C, so "C.UTF-8" is skipped as well.
        n = n.substr(0, n.find_first_of(".@"));
        if (n.empty() || n == "C" || n == "POSIX")
            continue;
        for (char& c : n)
            if (c == '_')
                c = '-';
        std::string tag;
        if (n == "zh" || n.rfind("zh-", 0) == 0) {
            // Chinese names are reduced to their script, so region variants merge into one tag:
            // plain zh and zh-SG both give zh-Hans.
            bool traditional = n.find("TW") != std::string::npos || n.find("HK") != std::string::npos ||
                               n.find("MO") != std::string::npos || n.find("Hant") != std::string::npos;
            tag = traditional ? "zh-Hant" : "zh-Hans";
        } else {
            tag = n;
        }
        bool seen = false;
        for (auto& o : out)
            seen = seen || o == tag;
        if (!seen)
            out.push_back(tag);
    }
    // Callers can count on at least one tag.
    if (out.empty())
        out.push_back("en");
    return out;
}

// The first language with a table wins and others are passed over: fr-FR, en-US, zh-Hans gives en.
// Every zh tag, zh-Hant too, gets the one Chinese table.
std::string TableLanguageFor(const std::vector<std::string>& languages)
{
    for (const std::string& l : languages) {
        if (l.rfind("zh", 0) == 0)
            return "zh-Hans";
        if (l == "en" || l.rfind("en-", 0) == 0)
            return "en";
    }
    return "en";
}

// Each pass reads one entry and stores it only after its semicolon, so an entry cut short adds
// nothing. Entries are added to what out already holds, and a repeated key keeps its last value.
bool ParseStringsTable(std::string_view t, std::map<std::string, std::string>& out)
{
    size_t i = 0;
    bool bad = false;
    for (;;) {
        SkipSpaceAndComments(t, i, bad);
        if (bad)
            return false;
        // The text may end only between entries; an empty text is a valid table without entries.
        if (i >= t.size())
            return true;
        std::string key, value;
        if (!ReadQuoted(t, i, key))
            return false;
        SkipSpaceAndComments(t, i, bad);
        if (bad || i >= t.size() || t[i] != '=')
            return false;
        ++i;
        SkipSpaceAndComments(t, i, bad);
        if (bad || !ReadQuoted(t, i, value))
            return false;
        SkipSpaceAndComments(t, i, bad);
        if (bad || i >= t.size() || t[i] != ';')
            return false;
        ++i;
        out[key] = value;
    }
}

// ---- QtBundle

QtBundle::QtBundle(EnvLookup env) : QtBundle(ZV_APP_SHORT_VERSION, ZV_APP_BUNDLE_VERSION, std::move(env)) {}

// The languages are worked out once here, so a later change of the environment does not reach this
// bundle.
QtBundle::QtBundle(std::string short_version, std::string bundle_version, EnvLookup env)
    : short_version_(std::move(short_version)),
      bundle_version_(std::move(bundle_version)),
      languages_(PreferredLanguagesFrom(env))
{
}

std::optional<std::string> QtBundle::InfoString(const std::string& key) const
{
    if (key == "CFBundleIdentifier")
        return Identifier();
    if (key == "CFBundleName")
        return std::string("Razeduzo");
    if (key == "CFBundleShortVersionString" && !short_version_.empty())
        return short_version_;
    if (key == "CFBundleVersion" && !bundle_version_.empty())
        return bundle_version_;
    return std::nullopt;
}

std::optional<std::string> QtBundle::ReadResource(const std::string& name, const std::string& type) const
{
    std::string file = name + (type.empty() ? "" : "." + type);
    // Any ".." is refused, even inside a name such as a..b.
    if (file.empty() || file.find("..") != std::string::npos)
        return std::nullopt;
    QFile f(QString::fromStdString(":/" + file));
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray bytes = f.readAll();
    return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

// The cache and its lock are static, so all QtBundle objects share them and a table is parsed
// once. A missing table is remembered as nothing. Callers get a copy, which they can use without
// the lock.
std::optional<std::map<std::string, std::string>> QtBundle::StringTable(const std::string& language,
                                                                        const std::string& table) const
{
    static std::mutex mu;
    static std::map<std::string, std::optional<std::map<std::string, std::string>>> cache;
    std::string key = TableKey(language, table);
    std::lock_guard lock(mu);
    auto it = cache.find(key);
    if (it != cache.end())
        return it->second;
    std::optional<std::map<std::string, std::string>> entries;
    std::string name = table.empty() ? std::string("Localizable") : table;
    if (auto bytes = ReadResource(language + ".lproj/" + name, "strings")) {
        // From here the table counts as present even when its text is malformed: the entries
        // before the fault are kept, and later keys get the default text, not the English one.
        entries.emplace();
        ParseStringsTable(*bytes, *entries);
    }
    cache[key] = entries;
    return entries;
}

// ---- FakeBundle

FakeBundle::FakeBundle() : identifier_(kIdentifier), languages_{"en"}
{
    info_["CFBundleShortVersionString"] = "2.1.0";
    info_["CFBundleVersion"] = "2.1.0.1";
}

std::optional<std::string> FakeBundle::InfoString(const std::string& key) const
{
    // The identifier has its own field, so SetInfo does not change this answer.
    if (key == "CFBundleIdentifier")
        return identifier_.empty() ? std::nullopt : std::optional<std::string>(identifier_);
    auto it = info_.find(key);
    if (it == info_.end())
        return std::nullopt;
    return it->second;
}

std::optional<std::string> FakeBundle::ReadResource(const std::string& name, const std::string& type) const
{
    auto it = resources_.find(name + (type.empty() ? "" : "." + type));
    if (it == resources_.end())
        return std::nullopt;
    return it->second;
}

void FakeBundle::SetInfo(const std::string& key, std::optional<std::string> value)
{
    if (value)
        info_[key] = *value;
    else
        info_.erase(key);
}

void FakeBundle::SetResource(const std::string& file_name, std::optional<std::string> bytes)
{
    if (bytes)
        resources_[file_name] = *bytes;
    else
        resources_.erase(file_name);
}

void FakeBundle::SetString(const std::string& language, const std::string& key, const std::string& text,
                           const std::string& table)
{
    // The first string creates the table; after that, keys it lacks no longer fall back to
    // English.
    tables_[TableKey(language, table)][key] = text;
}

std::optional<std::map<std::string, std::string>> FakeBundle::StringTable(const std::string& language,
                                                                          const std::string& table) const
{
    auto it = tables_.find(TableKey(language, table));
    if (it == tables_.end())
        return std::nullopt;
    return it->second;
}
