// links: app_foundation
// The XML element-tree parser over any bytes: it must never crash, hang or
// leak, whatever the nesting, entities or encodings; a result that is not
// null is a text, an array or an object, and its text form can be built.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "app/foundation/platform/system_log.h"
#include "app/foundation/utils/collection_text.h"
#include "app/foundation/utils/xml_common_parser.h"

namespace {

// Empty leaves write a system-log line; the fuzzer makes millions.
class DiscardingSystemLog final : public SystemLog {
public:
    void Write(const std::string&) override {}
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    SystemLog::Install(std::make_shared<DiscardingSystemLog>());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Json::Value v = QdxXMLCommonParser::parserWithData(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!v.isNull() && !v.isString() && !v.isArray() && !v.isObject()) __builtin_trap();
    if (v.isString() && v.asString().empty()) __builtin_trap();
    (void)descriptionWithLocale(v);
    return 0;
}
