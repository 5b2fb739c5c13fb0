/*
 * Chooses which client the program gets: make() uses the installed factory if there is one and
 * otherwise builds a MosquittoClient. It also turns session events and statuses into fixed English
 * words, with "unknown" for a value outside the enum.
 */
#include "app/messaging/mqtt/mqtt_client.h"

#include <mutex>

#include "app/messaging/mqtt/mosquitto_client.h"

namespace {

std::mutex g_mqtt_factory_mu;
MqttClient::Factory& MqttFactorySlot()
{
    // Built on first use, so it is ready even for a caller running during static initialisation;
    // it starts out empty.
    static MqttClient::Factory factory;
    return factory;
}

}  // namespace

const char* MqttSessionEventName(MqttSessionEvent event)
{
    switch (event) {
    case MqttSessionEvent::kConnected: return "connected";
    case MqttSessionEvent::kConnectionRefused: return "connection refused";
    case MqttSessionEvent::kConnectionClosed: return "connection closed";
    case MqttSessionEvent::kConnectionError: return "connection error";
    case MqttSessionEvent::kProtocolError: return "protocol error";
    case MqttSessionEvent::kConnectionClosedByBroker: return "connection closed by broker";
    }
    return "unknown";
}

const char* MqttSessionStatusName(MqttSessionStatus status)
{
    switch (status) {
    case MqttSessionStatus::kCreated: return "created";
    case MqttSessionStatus::kConnecting: return "connecting";
    case MqttSessionStatus::kConnected: return "connected";
    case MqttSessionStatus::kDisconnecting: return "disconnecting";
    case MqttSessionStatus::kClosed: return "closed";
    case MqttSessionStatus::kError: return "error";
    }
    return "unknown";
}

std::unique_ptr<MqttClient> MqttClient::make()
{
    Factory factory;
    {
        std::lock_guard<std::mutex> g(g_mqtt_factory_mu);
        // Copied under the lock and called after it is released, so a factory may itself call
        // setFactory without deadlocking.
        factory = MqttFactorySlot();
    }
    if (factory) return factory();
    return std::make_unique<MosquittoClient>();
}

MqttClient::Factory MqttClient::setFactory(Factory factory)
{
    std::lock_guard<std::mutex> g(g_mqtt_factory_mu);
    // The old factory goes back to the caller, who can restore it later; restoring an empty one
    // brings back the default client.
    Factory previous = std::move(MqttFactorySlot());
    MqttFactorySlot() = std::move(factory);
    return previous;
}
