// links: app_login_core
// Any text as the address the browser hands back after the overseas sign-in:
// no crash, and no code without a state this process handed out.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "app/foundation/runtime/runtime.h"
#include "app/login/ruz_overseas_oauth_service.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool installed = [] {
        Runtime::Install(std::make_shared<ManualRuntime>());
        return true;
    }();
    (void)installed;
    const std::string url(reinterpret_cast<const char*>(data), size);
    if (RuzOverseasOAuthService::codeFromCallbackURL(url)) __builtin_trap();
    return 0;
}
