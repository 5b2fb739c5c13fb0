// The general pasteboard (the platform's UIPasteboard): the desktop's
// clipboard in the program, an in-memory one for tests.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

class Pasteboard {
public:
    virtual ~Pasteboard() = default;
    // The installed one, else the desktop's clipboard.
    static std::shared_ptr<Pasteboard> generalPasteboard();
    static std::shared_ptr<Pasteboard> Install(std::shared_ptr<Pasteboard> pasteboard);

    virtual void setString(const std::string& text) = 0;
    virtual std::string string() = 0;
};

class QtPasteboard final : public Pasteboard {
public:
    void setString(const std::string& text) override;
    std::string string() override;
};

class RecordingPasteboard final : public Pasteboard {
public:
    void setString(const std::string& text) override;
    std::string string() override;
    // Every text set, in order.
    std::vector<std::string> written();

private:
    std::mutex mu_;
    std::vector<std::string> written_;
};
