// The beta flag and the shown version from the build options file, read once
// per process.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

class RuzPackageOption {
public:
    static RuzPackageOption& sharedInstance();

    // Reads `bytes` (nothing: no file) by this reader's rules: lines at "\n",
    // exactly two pieces at "=", blanks, tabs and carriage returns trimmed.
    explicit RuzPackageOption(const std::optional<std::string>& bytes);

    bool is_beta() const;
    void setIs_beta(bool beta);
    std::string display_version() const;
    void setDisplay_version(std::string version);

    // Tests: the next sharedInstance() reads the bundle's file again.
    static void resetSharedForTesting();

private:
    mutable std::mutex mu_;
    bool is_beta_ = false;
    std::string display_version_;
};
