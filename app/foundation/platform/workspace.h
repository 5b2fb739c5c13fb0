// The Parts' NSWorkspace / openURL: hands a folder, file or URL to the
// desktop's opener (xdg-open, started with an argument vector, never a shell).
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class Workspace {
public:
    virtual ~Workspace() = default;
    static std::shared_ptr<Workspace> Current();
    static std::shared_ptr<Workspace> Install(std::shared_ptr<Workspace> workspace);

    // Starts the opener and returns without waiting for it; false when it
    // could not be started.
    virtual bool Open(const std::string& target) = 0;
    // Whether the desktop has a handler for the scheme of `url` (the
    // default application GIO finds for it); false for a text with no scheme.
    virtual bool CanOpen(const std::string& url) = 0;
    // The scheme of `url` ("http" of "http://h"), lower case; "" when it has none.
    static std::string SchemeOf(const std::string& url);
};

class XdgWorkspace final : public Workspace {
public:
    bool Open(const std::string& target) override;
    bool CanOpen(const std::string& url) override;
};

class RecordingWorkspace final : public Workspace {
public:
    bool Open(const std::string& target) override;
    // Answers `canOpen` for every address with a scheme.
    bool CanOpen(const std::string& url) override;
    std::vector<std::string> Opened();
    std::atomic<bool> canOpen{true};

private:
    std::mutex mu_;
    std::vector<std::string> opened_;
};
