// Where measurement reports go: JSON documents posted to the provider's
// analytics endpoint under "/analyse/" with a topic name. The collectors build
// the documents; an uploader behind this interface sends them (or drops them
// where the daemon has none).
#pragma once

#include <string>

class IVpnTelemetryUpload {
public:
    virtual ~IVpnTelemetryUpload() = default;
    // Posts `body` to base_address + "/analyse/" + topic; it does not wait for
    // the answer, and nothing is retried.
    virtual void Upload(const std::string& base_address, const std::string& topic, const std::string& body) = 0;
};
