// The endpoint-security client as the VPN layer and the shell see it: the
// connect barrier and the stop at termination. The security layer installs
// its client here; until then a client that knows no threat answers.
#pragma once

#include <functional>
#include <memory>

class RuzTesksafeUtility {
public:
    virtual ~RuzTesksafeUtility() = default;

    // The installed client, else one that trusts the device.
    static std::shared_ptr<RuzTesksafeUtility> defaultManager();
    static std::shared_ptr<RuzTesksafeUtility> Install(std::shared_ptr<RuzTesksafeUtility> utility);
    // What the first defaultManager() makes when nothing was installed (the
    // program's client); set before that first call.
    static void InstallMaker(std::function<std::shared_ptr<RuzTesksafeUtility>()> maker);

    // True when the device is trusted, the security policy is off or no
    // untrusted threat is known; otherwise the client shows its threat alert
    // on the main queue and answers false.
    virtual bool checkSafeStatus() { return true; }
    // Asks the local endpoint-security agent to stop, on the main queue.
    virtual void stopWithApplicationWillTerminate() {}
};
