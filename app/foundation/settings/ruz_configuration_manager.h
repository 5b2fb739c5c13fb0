// The one owner of the application's live settings: loads vynent.json when
// first used, changes one setting per class method, writes the file on its
// io queue (a write with a newer one queued behind it is skipped) and tells
// the observers on the main queue. It also keeps the request layer's
// certificate check and the logger's debug lines in step with the settings.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "app/foundation/runtime/dispatch.h"
#include "app/foundation/settings/ruz_configuration_model.h"
#include "app/foundation/utils/weak_reference_array.h"

class RuzConfigurationDelegate {
public:
    virtual ~RuzConfigurationDelegate() = default;
    // On the main queue after a setter, with the live model; the default
    // does nothing (an observer that does not care is skipped).
    virtual void onConfigurationChanged(const std::shared_ptr<RuzConfigurationModel>& model) { (void)model; }
};

class RuzConfigurationManager : public std::enable_shared_from_this<RuzConfigurationManager> {
public:
    // The single instance, made (and the file loaded) at the first call;
    // concurrent first callers wait for that one construction.
    static std::shared_ptr<RuzConfigurationManager> defaultManager();
    static std::shared_ptr<RuzConfigurationManager> shared() { return defaultManager(); }

    // The live model; readers read its properties directly.
    std::shared_ptr<RuzConfigurationModel> model() const;
    // Replaces the live model: no save, no notification.
    void setModel(std::shared_ptr<RuzConfigurationModel> model);
    // Logs a snapshot of the live model.
    void dumpToLog() const;

    // Held weakly: an observer leaves when it is released.
    static void addObserver(const std::shared_ptr<RuzConfigurationDelegate>& observer);

    static void setAutoLogon(bool value);
    static void setAutoConnectVPN(bool value);
    // Then syncSSLVerification.
    static void setHttpsVerify(bool value);
    // Also sets usePrivateDomain: true for a non-empty text, false for "".
    static void setPrivateDomain(const std::string& domain);
    static void setUsePrivateDomain(bool value);
    // Records autoLaunch only; the autostart entry is not touched.
    static void setAutoStart(bool value);
    static void setWorkBackground(bool value);
    static void setProxyDetection(bool value);
    // Sets debugLog, and with it whether the logger writes Debug lines.
    static void openDebugLog(bool value);
    static void setAdvShow(bool value);
    static bool isBonusEggEnabled();
    // Hands the request layer ignoreAuth = !httpsVerify.
    static void syncSSLVerification();

    // Where setIgnoreAuth: goes: the request layer (above this layer)
    // registers its setter at start-up. A value synced before that is handed
    // over at registration.
    static void setIgnoreAuthSink(std::function<void(bool)> sink);

    // The settings file: <Application Support>/Razeduzo/vynent.json.
    std::string configFileURL() const { return path_; }

    // Tests: the next defaultManager() makes a new manager (a new start of
    // the program), reading the file of the paths then current. Earlier
    // managers stay alive for whoever holds them.
    static void resetDefaultManagerForTesting();
    // Tests: the io queue (to wait for the file writes).
    const SerialQueue& ioQueue() const { return ioQueue_; }

    RuzConfigurationManager(const RuzConfigurationManager&) = delete;
    RuzConfigurationManager& operator=(const RuzConfigurationManager&) = delete;

private:
    struct Private {};

public:
    explicit RuzConfigurationManager(Private);

private:
    void loadFromFile();
    void saveToFile();
    void writeFile(uint64_t generation, const std::string& bytes);
    void notifyObservers();
    void applyDebugLog(bool on);
    // The setters' common steps: log, change, save, tell the observers.
    static void change(int line, const char* text, const std::string& value,
                       const std::function<void(RuzConfigurationModel&)>& apply);

    const std::string path_;
    SerialQueue ioQueue_;
    WeakReferenceArray<RuzConfigurationDelegate> observers_;
    mutable std::mutex modelMutex_;
    std::shared_ptr<RuzConfigurationModel> model_;
    std::atomic<uint64_t> writeGeneration_{0};
};
