// The Parts' NSWorkspace / openURL: hands a folder, file or URL to the
// desktop's opener (xdg-open, started with an argument vector, never a shell).
#pragma once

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
};

class XdgWorkspace final : public Workspace {
public:
    bool Open(const std::string& target) override;
};

class RecordingWorkspace final : public Workspace {
public:
    bool Open(const std::string& target) override;
    std::vector<std::string> Opened();

private:
    std::mutex mu_;
    std::vector<std::string> opened_;
};
