// links: localauth
// The local authorization service's configuration document, from any text: a
// bad document is an error naming its cause, never a crash or a deep recursion.
#include <cstdint>
#include <string>

#include "localauth/config.h"
#include "localauth/json_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    localauth::Config c;
    std::string error;
    if (!localauth::Config::Parse(text, c, error) && error.empty()) __builtin_trap();
    (void)c.settings.StateDir();
    (void)localauth::MaskSecrets(text);
    return 0;
}
