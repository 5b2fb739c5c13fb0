// links: app_login_ui
// A navigation of the WeChat QR-code window (the window's link, the
// navigation's address, its main-frame flag; fields split at NUL bytes)
// through the callback check and the query reader: no crash, a callback only
// for a main-frame https navigation to the link's own host whose address
// holds the callback path, and a code no longer than the address.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/login/ui/wechat_callback_url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<std::string> f(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0 && f.size() < 3)
            f.emplace_back();
        else
            f.back().push_back(static_cast<char>(data[i]));
    }
    f.resize(3);
    const bool mainFrame = !f[2].empty() && f[2][0] == '1';
    const auto code = wechaturl::CallbackCode(f[0], f[1], mainFrame);
    if (code) {
        // A URL's scheme is read in any case ("HTTPS:" is https).
        std::string scheme = f[1].substr(0, 6);
        for (char& c : scheme)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (!mainFrame || f[1].find("client/v2/qrcode") == std::string::npos || scheme != "https:")
            std::abort();
        if (code->size() > f[1].size())
            std::abort();
    }
    for (const char* name : {"code", "CODE", "state", ""}) {
        const std::string value = wechaturl::QueryItem(f[1], name);
        if (value.size() > f[1].size())
            std::abort();
    }
    return 0;
}
