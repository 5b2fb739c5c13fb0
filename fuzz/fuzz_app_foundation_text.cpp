// links: app_foundation
// The app foundation's readers of outside text: the build options file (both
// readers), user-defaults suite files, string tables, provider settings,
// dictWithIPCData and the decoders (Base64, percent-encoding, AES). The first
// byte picks the reader; the rest is its input.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "app/foundation/build_info/region_config.h"
#include "app/foundation/build_info/ruz_package_option.h"
#include "app/foundation/platform/bundle.h"
#include "app/foundation/platform/defaults.h"
#include "app/foundation/platform/provider_settings.h"
#include "app/foundation/platform/system_log.h"
#include "app/foundation/utils/ruz_verify.h"
#include "fuzz/scratch.h"

namespace {

// Drops each line it is given, so inputs that make a reader log cost no output.
class NullSystemLog final : public SystemLog {
public:
    void Write(const std::string&) override {}
};

// Runs its setup once, on the first call: the scratch folder is made and the silent log installed.
// Later inputs share that folder, so files left in it carry over.
const std::string& Folder()
{
    static const std::string dir = [] {
        std::string tmpl = FuzzScratch("fuzz_app_text_XXXXXX");
        SystemLog::Install(std::make_shared<NullSystemLog>());
        return std::string(mkdtemp(tmpl.data()));
    }();
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Called before the size check and the switch, so the silent log is in place before a reader
    // runs.
    const std::string& folder = Folder();
    // An empty input has no selector byte, and size - 1 below would wrap around.
    if (size < 1)
        return 0;
    std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    // The remainder maps each byte value to a reader; 13, for example, gives 5, dictWithIPCData.
    switch (data[0] % 8) {
    case 0: {
        auto table = RegionConfig::ParseTable(text);
        for (auto& [k, v] : table)
            if (k.empty() || v.empty())
                abort();
        break;
    }
    case 1: {
        RuzPackageOption option(text);
        if (option.display_version().find('\n') != std::string::npos)
            abort();
        break;
    }
    case 2: {
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before the suite is built on it. Truncation removes the previous input's text.
        std::ofstream(folder + "/s.json", std::ios::binary | std::ios::trunc) << text;
        Defaults suite("s", folder);
        (void)suite.Dictionary();
        // Removed after each round so that it cannot affect a later input; a missing file is fine.
        unlink((folder + "/s.json.bad").c_str());
        break;
    }
    case 3: {
        std::map<std::string, std::string> entries;
        ParseStringsTable(text, entries);
        break;
    }
    case 4:
        (void)ProviderSettings::FromJson(text);
        break;
    case 5:
        if (auto d = RuzVerify::dictWithIPCData(text); d && !d->isObject())
            abort();
        break;
    case 6:
        // Compares decoded bytes, not texts, since different texts may decode alike. A failed
        // second decode is an empty optional, which never equals *b, so it aborts too.
        if (auto b = RuzVerify::_base64Decode(text))
            if (RuzVerify::_base64Decode(RuzVerify::_base64Encode(*b)) != *b)
                abort();
        (void)RuzVerify::_decryptAESWithKey(text, "fuzz-key", "0123456789abcdef");
        break;
    case 7:
        if (auto u = RuzVerify::_urlDecode(text)) {
            // Decoding what was encoded gives it back.
            if (RuzVerify::_urlDecode(RuzVerify::_urlEncode(*u)) != *u)
                abort();
        }
        break;
    }
    return 0;
}
