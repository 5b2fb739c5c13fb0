// One process-wide slot per platform seam (paths, defaults folder, system log,
// workspace, bundle, provider settings): the program runs on the real
// implementations, a test installs a fake for a scope. Readers take their own
// reference, so a replacement never pulls an object out from under a call.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <utility>

template <class T>
class SeamSlot {
public:
    explicit SeamSlot(std::function<std::shared_ptr<T>()> make_default) : make_default_(std::move(make_default)) {}

    std::shared_ptr<T> Get()
    {
        std::lock_guard lock(mu_);
        if (!value_)
            value_ = make_default_();
        return value_;
    }
    std::shared_ptr<T> Install(std::shared_ptr<T> value)
    {
        std::lock_guard lock(mu_);
        return std::exchange(value_, std::move(value));
    }

private:
    std::mutex mu_;
    std::function<std::shared_ptr<T>()> make_default_;
    std::shared_ptr<T> value_;
};

// Installs a seam's fake for one scope: ScopedSeam<Paths> s(std::make_shared<FakePaths>(dir));
// With the fake's type as the second argument, -> reaches the fake's own members.
template <class T, class Fake = T>
class ScopedSeam {
public:
    explicit ScopedSeam(std::shared_ptr<Fake> value) : value_(value), previous_(T::Install(std::move(value))) {}
    ~ScopedSeam() { T::Install(std::move(previous_)); }
    ScopedSeam(const ScopedSeam&) = delete;
    ScopedSeam& operator=(const ScopedSeam&) = delete;
    Fake* operator->() const { return value_.get(); }
    Fake& operator*() const { return *value_; }

private:
    std::shared_ptr<Fake> value_;
    std::shared_ptr<T> previous_;
};

// Environment lookup, injectable so tests give each case its own variables.
using EnvLookup = std::function<const char*(const char*)>;
EnvLookup ProcessEnvironment();
