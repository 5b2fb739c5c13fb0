// The general pasteboard (the platform's UIPasteboard): the desktop's
// clipboard in the program, an in-memory one for tests.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class Pasteboard : public std::enable_shared_from_this<Pasteboard> {
public:
    // How long a secret stays on the pasteboard.
    static constexpr int64_t kSecretLifetimeMs = 30000;

    virtual ~Pasteboard() = default;
    // The installed one, else the desktop's clipboard.
    static std::shared_ptr<Pasteboard> generalPasteboard();
    static std::shared_ptr<Pasteboard> Install(std::shared_ptr<Pasteboard> pasteboard);

    virtual void setString(const std::string& text) = 0;
    virtual std::string string() = 0;
    // A secret (a password) as plain text, marked for clipboard managers as
    // one not to keep, and cleared `lifetimeMs` later (on the main queue's
    // clock) when the pasteboard still holds it and it is still ours.
    void setSecretString(const std::string& text, int64_t lifetimeMs = kSecretLifetimeMs);

protected:
    virtual void writeSecret(const std::string& text) { setString(text); }
    // Empties the pasteboard when what it holds is still this program's.
    virtual void clearOwn() = 0;
};

class QtPasteboard final : public Pasteboard {
public:
    void setString(const std::string& text) override;
    std::string string() override;

protected:
    // Plain text with "x-kde-passwordManagerHint" = "secret".
    void writeSecret(const std::string& text) override;
    void clearOwn() override;
};

class RecordingPasteboard final : public Pasteboard {
public:
    void setString(const std::string& text) override;
    std::string string() override;
    // Every text set, in order (secrets too).
    std::vector<std::string> written();
    // The texts set as secrets, in order.
    std::vector<std::string> secrets();

protected:
    void writeSecret(const std::string& text) override;
    void clearOwn() override;

private:
    std::mutex mu_;
    std::vector<std::string> written_;
    std::vector<std::string> secrets_;
    bool cleared_ = false;
};
