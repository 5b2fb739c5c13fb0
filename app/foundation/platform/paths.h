// Where the application keeps its files. The Parts' macOS folders map to XDG
// ones: Application Support is $XDG_CONFIG_HOME (so the Parts' own "Razeduzo"
// folder under it is $XDG_CONFIG_HOME/Razeduzo/), Library/Logs/Razeduzo is
// $XDG_STATE_HOME/Razeduzo/logs/, Caches is $XDG_CACHE_HOME/Razeduzo/,
// Documents is the XDG documents folder from user-dirs.dirs, and the temporary
// folder is a private folder under $XDG_RUNTIME_DIR (else under the cache).
// An unset, empty or relative variable counts as unset (the XDG rule).
#pragma once

#include <memory>
#include <string>

#include "app/foundation/platform/seam.h"

class Paths {
public:
    virtual ~Paths() = default;

    static std::shared_ptr<Paths> Current();
    static std::shared_ptr<Paths> Install(std::shared_ptr<Paths> paths);

    virtual std::string Home() const = 0;
    // The Parts' Application Support folder.
    virtual std::string ApplicationSupport() const = 0;
    // The Parts' Library/Logs/Razeduzo.
    virtual std::string Logs() const = 0;
    virtual std::string Caches() const = 0;
    virtual std::string Documents() const = 0;
    // A folder of this user only (0700, created and checked on each call);
    // empty when none could be made.
    virtual std::string Temporary() const = 0;
    // The application's own data folder ($XDG_DATA_HOME/Razeduzo): files it
    // keeps that are neither settings nor caches (the message database).
    // Not made here.
    virtual std::string AppData() const = 0;

    // ApplicationSupport()/Razeduzo: the application's own settings folder.
    std::string AppFolder() const { return ApplicationSupport() + "/Razeduzo"; }
    // Where the user-defaults suites live.
    std::string DefaultsFolder() const { return AppFolder() + "/defaults"; }

    // Creates `path` and every missing folder above it with mode 0700
    // (folders that exist are left as they are). False, with `error`, when a
    // part of it is no folder or cannot be made.
    static bool EnsureFolder(const std::string& path, std::string* error = nullptr);
    // `path` as a private folder: made 0700 when missing; an existing one must
    // be a real folder (no link) of this user, and is set to 0700.
    static bool EnsurePrivateFolder(const std::string& path, std::string* error = nullptr);
};

class XdgPaths final : public Paths {
public:
    explicit XdgPaths(EnvLookup env = ProcessEnvironment());

    std::string Home() const override { return home_; }
    std::string ApplicationSupport() const override { return config_; }
    std::string Logs() const override { return state_ + "/Razeduzo/logs"; }
    std::string Caches() const override { return cache_ + "/Razeduzo"; }
    std::string Documents() const override { return documents_; }
    std::string Temporary() const override;
    std::string AppData() const override { return data_ + "/Razeduzo"; }

private:
    std::string home_, config_, state_, cache_, runtime_, documents_;
    std::string data_;
};

// Every folder below one root (a test's temporary folder): root/home,
// root/config, root/state/Razeduzo/logs, root/cache/Razeduzo,
// root/home/Documents, root/runtime/Razeduzo.
class FakePaths final : public Paths {
public:
    explicit FakePaths(std::string root) : root_(std::move(root)) {}

    std::string Home() const override { return root_ + "/home"; }
    std::string ApplicationSupport() const override { return root_ + "/config"; }
    std::string Logs() const override { return root_ + "/state/Razeduzo/logs"; }
    std::string Caches() const override { return root_ + "/cache/Razeduzo"; }
    std::string Documents() const override { return root_ + "/home/Documents"; }
    std::string Temporary() const override;
    std::string AppData() const override { return root_ + "/data/Razeduzo"; }
    const std::string& root() const { return root_; }

private:
    std::string root_;
};
