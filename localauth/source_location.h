// Where a log line or an error was made. std::source_location where the
// compiler provides it; the same two facts from the compiler's builtins
// otherwise (clang 14, which builds the fuzz targets, lacks it).
#pragma once

#include <version>

#if defined(__cpp_lib_source_location)
#include <source_location>
namespace localauth {
using SourceLocation = std::source_location;
}
#else
namespace localauth {
struct SourceLocation {
    static constexpr SourceLocation current(const char* file = __builtin_FILE(), unsigned line = __builtin_LINE()) noexcept
    {
        SourceLocation s;
        s.file_ = file;
        s.line_ = line;
        return s;
    }
    constexpr const char* file_name() const noexcept { return file_; }
    constexpr unsigned line() const noexcept { return line_; }

private:
    const char* file_ = "";
    unsigned line_ = 0;
};
}  // namespace localauth
#endif
