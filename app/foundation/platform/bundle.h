// The Parts' main bundle: the identifier, the information keys, resources and
// localized strings. In the program the resources are app/resources/ compiled
// in as Qt resources; string tables are <language>.lproj/<table>.strings in
// Apple's format (zh-Hans and en); the preferred languages come from
// LANGUAGE, LC_ALL, LC_MESSAGES and LANG. Tests install a FakeBundle.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/foundation/platform/seam.h"

class Bundle {
public:
    static constexpr const char* kIdentifier = "com.zovo.teskbox.razeduzo";

    virtual ~Bundle() = default;
    static std::shared_ptr<Bundle> Current();
    static std::shared_ptr<Bundle> Install(std::shared_ptr<Bundle> bundle);

    // Empty when the bundle has none.
    virtual std::string Identifier() const = 0;
    // "CFBundleIdentifier", "CFBundleShortVersionString", "CFBundleVersion",
    // "CFBundleName"; nothing for other keys.
    virtual std::optional<std::string> InfoString(const std::string& key) const = 0;
    // The bytes of resource `name`.`type` (as pathForResource:ofType: finds
    // it), nothing when there is none.
    virtual std::optional<std::string> ReadResource(const std::string& name, const std::string& type) const = 0;
    // Best first, as language tags ("zh-Hans", "en").
    virtual std::vector<std::string> PreferredLanguages() const = 0;
    // The text of `key` in `table` ("" is Localizable) for the first preferred
    // language with a table; else `value` when it is not empty; else `key`.
    virtual std::string LocalizedString(const std::string& key, const std::string& value = "",
                                        const std::string& table = "") const;

protected:
    // The table's entries for `language` ("zh-Hans", "en"); nothing when the
    // bundle has no such table.
    virtual std::optional<std::map<std::string, std::string>> StringTable(const std::string& language,
                                                                          const std::string& table) const = 0;
};

// Localized text of `key` in the main bundle's default table.
std::string LocalizedString(const std::string& key, const std::string& value = "");

// Language tags from locale names, best first: "zh_CN.UTF-8" -> "zh-Hans",
// "zh_TW" -> "zh-Hant", "en_US" -> "en-US"; "C" and "POSIX" are skipped.
std::vector<std::string> PreferredLanguagesFrom(const EnvLookup& env);
// The table language of the bundle's two that serves `languages` best.
std::string TableLanguageFor(const std::vector<std::string>& languages);
// Entries of an Apple .strings text ("key" = "value"; with comments); false
// when it is malformed (what was read before the fault is kept).
bool ParseStringsTable(std::string_view text, std::map<std::string, std::string>& out);

// The program's bundle over the compiled-in resources (":/<name>.<type>").
class QtBundle final : public Bundle {
public:
    // The build's versions (app/CMakeLists.txt).
    explicit QtBundle(EnvLookup env = ProcessEnvironment());
    QtBundle(std::string short_version, std::string bundle_version, EnvLookup env = ProcessEnvironment());

    std::string Identifier() const override { return kIdentifier; }
    std::optional<std::string> InfoString(const std::string& key) const override;
    std::optional<std::string> ReadResource(const std::string& name, const std::string& type) const override;
    std::vector<std::string> PreferredLanguages() const override { return languages_; }

protected:
    std::optional<std::map<std::string, std::string>> StringTable(const std::string& language,
                                                                  const std::string& table) const override;

private:
    std::string short_version_, bundle_version_;
    std::vector<std::string> languages_;
};

class FakeBundle final : public Bundle {
public:
    FakeBundle();  // the program's identifier, versions 2.1.0 and 2.1.0.1, language en

    std::string Identifier() const override { return identifier_; }
    std::optional<std::string> InfoString(const std::string& key) const override;
    std::optional<std::string> ReadResource(const std::string& name, const std::string& type) const override;
    std::vector<std::string> PreferredLanguages() const override { return languages_; }

    void SetIdentifier(std::string id) { identifier_ = std::move(id); }
    // A value of nothing removes the key.
    void SetInfo(const std::string& key, std::optional<std::string> value);
    void SetResource(const std::string& file_name, std::optional<std::string> bytes);
    void SetLanguages(std::vector<std::string> languages) { languages_ = std::move(languages); }
    void SetString(const std::string& language, const std::string& key, const std::string& text,
                   const std::string& table = "");

protected:
    std::optional<std::map<std::string, std::string>> StringTable(const std::string& language,
                                                                  const std::string& table) const override;

private:
    std::string identifier_;
    std::map<std::string, std::string> info_;
    std::map<std::string, std::string> resources_;
    std::map<std::string, std::map<std::string, std::string>> tables_;  // "<lang>/<table>"
    std::vector<std::string> languages_;
};
