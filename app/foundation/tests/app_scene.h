// A fresh user for one test: the manual runtime, every folder under a
// temporary root, a new logger and a new settings manager over them; the log
// and the settings file can be read back.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/foundation/logger/ruz_log_manager.h"
#include "app/foundation/platform/bundle.h"
#include "app/foundation/platform/defaults.h"
#include "app/foundation/platform/paths.h"
#include "app/foundation/runtime/runtime.h"
#include "app/foundation/settings/ruz_configuration_manager.h"

// Replaces process-wide state for the life of one object and takes it down again in a fixed order.
// The log readers drain the runtime before they look; read(), write() and modeOf() do not, so a
// test that checks a file after queued work calls drain() itself.
class AppScene {
public:
    AppScene()
    {
        // mkdtemp writes the final name into this buffer, so it must be a writable array and not a
        // literal.
        char pattern[] = "/tmp/zv-app-XXXXXX";
        root_ = ::mkdtemp(pattern);
        // The fake paths and bundle go in before the resets, so that managers created afterwards
        // find the temporary folders.
        paths_ = std::make_unique<ScopedSeam<Paths>>(std::make_shared<FakePaths>(root_));
        bundle_ = std::make_shared<FakeBundle>();
        bundle_scope_ = std::make_unique<ScopedSeam<Bundle>>(bundle_);
        RuzLogManager::resetSharedForTesting();
        RuzConfigurationManager::resetDefaultManagerForTesting();
        Defaults::ForgetAllSuites();
    }
    ~AppScene()
    {
        // Lets work queued by the test finish while its managers and folders still exist.
        drain();
        RuzConfigurationManager::resetDefaultManagerForTesting();
        RuzConfigurationManager::setIgnoreAuthSink(nullptr);
        // Runs whatever the settings manager's reset may have queued while the logger is still
        // there to take its lines.
        drain();
        RuzLogManager::resetSharedForTesting();
        Defaults::ForgetAllSuites();
        // The seams are undone in the reverse order of their setup, and the folder goes last, when
        // nothing points to it.
        bundle_scope_.reset();
        paths_.reset();
        std::filesystem::remove_all(root_);
    }

    ManualRuntime& rt() { return *rt_; }
    void drain() { rt_->RunUntilIdle(); }
    // A new start of the program over the same folders.
    void restart()
    {
        // Pending work belongs to the old start and must finish before its managers go. Files,
        // seams and open suites of defaults are kept.
        drain();
        RuzConfigurationManager::resetDefaultManagerForTesting();
        RuzLogManager::resetSharedForTesting();
    }
    const std::string& root() const { return root_; }
    std::string configFolder() const { return root_ + "/config"; }
    std::string settingsPath() const { return root_ + "/config/Razeduzo/vynent.json"; }
    FakeBundle& bundle() { return *bundle_; }

    // Every line of today's log written so far.
    std::vector<std::string> logLines()
    {
        drain();
        std::ifstream in(RuzLogManager::getTodayLogFilePath());
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    // The log lines containing `part`, without their time stamp and level.
    std::vector<std::string> logged(const std::string& part)
    {
        std::vector<std::string> out;
        for (const std::string& line : logLines()) {
            if (line.find(part) == std::string::npos) continue;
            size_t cut = 0;
            for (const char* tag : {"[Info] ", "[Warning] ", "[Error] ", "[Debug] ", "[All] "}) {
                // The cut falls just behind the tag and its blank, so "... [Info] hello" gives
                // "hello". A line without a tag is kept whole, as cut stays 0.
                size_t at = line.find(tag);
                if (at != std::string::npos) {
                    cut = at + std::char_traits<char>::length(tag);
                    break;
                }
            }
            out.push_back(line.substr(cut));
        }
        return out;
    }
    // The level tag of the first line containing `part` ("[Info]", "[Error]").
    std::string levelOf(const std::string& part)
    {
        // A matching line without a known tag does not end the search; the next matching line is
        // tried.
        for (const std::string& line : logLines()) {
            if (line.find(part) == std::string::npos) continue;
            for (const char* tag : {"[Info]", "[Warning]", "[Error]", "[Debug]", "[All]"})
                if (line.find(tag) != std::string::npos) return tag;
        }
        return "";
    }

    static std::string read(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        // A file that cannot be opened reads as "", the same as an empty one.
        return {std::istreambuf_iterator<char>(in), {}};
    }
    static void write(const std::string& path, const std::string& bytes)
    {
        // An output stream creates the file but not its folders.
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
    }
    static unsigned modeOf(const std::string& path)
    {
        struct stat st{};
        // Follows links and keeps the set-id and sticky bits; 0 also stands for a path that cannot
        // be examined.
        return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
    }

private:
    // Declared first, so the runtime exists before the constructor's body runs and outlives the
    // other members.
    ScopedManualRuntime rt_;
    std::string root_;
    std::unique_ptr<ScopedSeam<Paths>> paths_;
    std::shared_ptr<FakeBundle> bundle_;
    std::unique_ptr<ScopedSeam<Bundle>> bundle_scope_;
};
