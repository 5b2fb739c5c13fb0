/*
 * Holds one process-wide set of request settings behind a mutex. The public getters and setters
 * pass a pointer to a member of Values to the two helpers, so the locking is written in one place.
 * Reads return copies, which stay valid when another thread replaces the setting. Each call locks
 * for itself, so two getters called in a row may see values from before and after a change.
 */
#include "vpn/vpn_http_settings.h"

#include <mutex>

namespace {

// The member initialisers are the built-in defaults; Reset relies on them, so a new setting needs
// its default here.
struct Values {
    std::string account_token_proof = "Zv7kQ2pLm9x";
    std::string dispatch_proof = "dP4sWq8ZrT1nLx6VbK3m";
    std::string client_id = "ZvSvc7H2kP9qLm4Xw8Rt";
    std::string zovo_client_id = "ZvAcc3N8jQ5vTb1Yc6Ue";
    // Base64 of "otpauth://totp": tells the server the client can answer a
    // one-time-password challenge.
    std::string login_security = "b3RwYXV0aDovL3RvdHA=";
    std::string dispatch_gateway = "https://gateway.zovo.example";
};

std::mutex g_mutex;
Values g_values;

std::string get(std::string Values::*field)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    // The copy is made while the lock is still held, since the guard is released only after the
    // return value is built.
    return g_values.*field;
}

void set(std::string Values::*field, const std::string& value)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_values.*field = value;
}

}  // namespace

std::string CVpnHttpSettings::AccountTokenProof() { return get(&Values::account_token_proof); }
void CVpnHttpSettings::SetAccountTokenProof(const std::string& value) { set(&Values::account_token_proof, value); }
std::string CVpnHttpSettings::DispatchProof() { return get(&Values::dispatch_proof); }
void CVpnHttpSettings::SetDispatchProof(const std::string& value) { set(&Values::dispatch_proof, value); }
std::string CVpnHttpSettings::ClientId() { return get(&Values::client_id); }
void CVpnHttpSettings::SetClientId(const std::string& value) { set(&Values::client_id, value); }
std::string CVpnHttpSettings::ZovoClientId() { return get(&Values::zovo_client_id); }
void CVpnHttpSettings::SetZovoClientId(const std::string& value) { set(&Values::zovo_client_id, value); }
std::string CVpnHttpSettings::LoginSecurity() { return get(&Values::login_security); }
void CVpnHttpSettings::SetLoginSecurity(const std::string& value) { set(&Values::login_security, value); }
std::string CVpnHttpSettings::DispatchGateway() { return get(&Values::dispatch_gateway); }
void CVpnHttpSettings::SetDispatchGateway(const std::string& value) { set(&Values::dispatch_gateway, value); }

void CVpnHttpSettings::Reset()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    // Assigns a fresh Values under one lock, so no getter can read a half-restored text.
    g_values = Values{};
}
