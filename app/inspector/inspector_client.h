// The client side of the test build's inspector, for the scenes' tool
// (ruz-inspect) and the inspector's tests: one connection to the socket,
// refused unless the listener is of this process's own user, then requests
// and replies one line each (blocking, each within a time limit).
#pragma once

#include <QByteArray>
#include <QJsonObject>

#include <string>

class InspectorClient {
public:
    enum class Open { kOpen, kNoListener, kForeignListener };

    InspectorClient() = default;
    InspectorClient(const InspectorClient&) = delete;
    InspectorClient& operator=(const InspectorClient&) = delete;
    ~InspectorClient();

    Open open(const std::string& socketPath, std::string* error);
    // Sends `request` (one JSON object; newlines become spaces) and reads the
    // reply line; false when none came within `timeoutMs`.
    bool call(QByteArray request, QByteArray* replyLine, int timeoutMs);
    bool call(const QJsonObject& request, QJsonObject* reply, int timeoutMs);
    void close();

private:
    int fd_ = -1;
    QByteArray pending_;
};
