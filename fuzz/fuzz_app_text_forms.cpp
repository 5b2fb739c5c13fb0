// links: app_foundation
// Any JSON document through the collection text forms and the null-safe
// accessors: every node of the value is read with each accessor, which must
// answer without throwing, and the text forms of arrays, objects and sets
// must be built (their length is at least that of the brackets).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/foundation/utils/collection_text.h"
#include "base/json_util.h"

namespace {

// Reads every node once; the walk is bounded by the parser's nesting limit
// and the size of the input.
void Touch(const Json::Value& v, int depth)
{
    volatile uint64_t sink = static_cast<uint64_t>(integerValue(v)) ^ static_cast<uint64_t>(intValue(v)) ^
                             (boolValue(v) ? 1u : 0u) ^ length(v) ^ stringValue(v).size();
    volatile double fsink = doubleValue(v) + static_cast<double>(floatValue(v));
    (void)sink;
    (void)fsink;
    if (depth > kJsonMaxDepth) __builtin_trap();
    if (v.isArray()) {
        for (const auto& e : v) Touch(e, depth + 1);
    } else if (v.isObject()) {
        for (const auto& name : v.getMemberNames()) Touch(v[name], depth + 1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Json::Value v;
    if (!ZvParseJson(std::string_view(reinterpret_cast<const char*>(data), size), v)) return 0;
    Touch(v, 0);
    std::string text = descriptionWithLocale(v);
    if ((v.isArray() || v.isObject()) && text.size() < 3) __builtin_trap();
    (void)description(v);
    if (v.isArray()) {
        std::string set = descriptionWithLocale(JsonSet{v});
        if (set.size() < 5) __builtin_trap();
    }
    return 0;
}
