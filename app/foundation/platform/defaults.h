// The Parts' user defaults: one JSON object per suite, in
// <Paths::DefaultsFolder()>/<suite>.json (the standard suite is named after
// the bundle identifier). Every change is written at once, atomically
// (temporary file, fsync, rename) with mode 0600. A damaged file is kept as
// <suite>.json.bad, with one system-log line, and the suite starts empty.
// Safe to use from any thread.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

class Defaults {
public:
    // The standard suite.
    static std::shared_ptr<Defaults> Standard();
    // One object per suite name for the process ("" is the standard suite),
    // in the folder of the paths current at its first use.
    static std::shared_ptr<Defaults> Suite(const std::string& name);
    // Forgets every suite object, so the next use reads the files of the
    // paths then current (tests that install their own paths).
    static void ForgetAllSuites();

    // A suite in `folder`; an empty folder keeps it in memory only (a fake).
    Defaults(std::string suite, std::string folder);
    Defaults(const Defaults&) = delete;
    Defaults& operator=(const Defaults&) = delete;

    const std::string& SuiteName() const { return suite_; }
    // Empty for a suite in memory.
    std::string FilePath() const;

    bool Contains(const std::string& key) const;
    // The stored value; null when missing.
    Json::Value Object(const std::string& key) const;
    std::string String(const std::string& key, const std::string& fallback = "") const;
    // True, non-zero and "YES"/"true"/"1" (any case) read as true.
    bool Bool(const std::string& key, bool fallback = false) const;
    int64_t Integer(const std::string& key, int64_t fallback = 0) const;
    double Double(const std::string& key, double fallback = 0) const;
    Json::Value Dictionary() const;

    // A null value removes the key. False when the file could not be written
    // (the value is kept in memory).
    bool Set(const std::string& key, const Json::Value& value);
    bool Remove(const std::string& key);
    bool RemoveAll();

    // A suite's file name: letters, digits, ".", "-" and "_" kept, anything
    // else (a "/" included) and a leading "." made "_".
    static std::string FileNameFor(const std::string& suite);

private:
    void LoadLocked();
    bool WriteLocked();

    const std::string suite_;
    const std::string folder_;
    mutable std::mutex mu_;
    Json::Value values_{Json::objectValue};
};

// Writes `bytes` to `path` atomically: a temporary file beside it with `mode`,
// fsync, rename over `path`, fsync of the folder. False, with `error`, on
// any failure (the old file is then untouched).
bool WriteFileAtomically(const std::string& path, const std::string& bytes, unsigned mode = 0600,
                         std::string* error = nullptr);
