// The server exchange of p2p_server_connect: login request and reply,
// forwards, forward pings and results, the public-TTL probe and the port
// mapping. This build has the session side only: a login is refused as not
// supported, so the session never reaches p2p_server_login_ok, forwards
// answer "no logine" and no server message is dispatched.
#include "base/logger/flogger.h"
#include "minivpn/p2p/p2p_server_connect.h"

p2p_errcode p2p_server_connect::login(const std::string& server_address, const std::string&)
{
    if (state_.load() != p2p_server_init) {
        LOG_ERROR("[p2p_server_connect] p2p server status is not init on login(%s)!, status = %s",
                  family_name(family_), p2p_server_state_name(state_.load()));
        return P2P_ERR_REPEAT;
    }
    if (server_address.empty()) {
        LOG_WARN("[p2p_server_connect] try to connect p2p server(%s), but address is empty", family_name(family_));
        return P2P_ERR_PARAM;
    }
    LOG_WARN("[p2p_server_connect] p2p server login(%s) is not available", family_name(family_));
    return P2P_ERR_NOT_SUPPORT;
}

p2p_errcode p2p_server_connect::send_fwd(uint32_t, const char*, uint32_t, bool)
{
    if (state_.load() != p2p_server_login_ok) return P2P_ERR_NO_LOGIN;
    return P2P_ERR_NOT_SUPPORT;
}

p2p_errcode p2p_server_connect::send_fwd_ping(uint32_t, uint32_t, uint32_t)
{
    if (state_.load() != p2p_server_login_ok) return P2P_ERR_NO_LOGIN;
    return P2P_ERR_NOT_SUPPORT;
}

const void* p2p_server_connect::GetSeparationMessageMap(unsigned long& row_size)
{
    row_size = 0;
    return nullptr;
}

bool p2p_server_connect::OnSeparationMessage(int, const void*, unsigned long, uint32_t)
{
    return false;
}

bool p2p_server_connect::on_svr_login(const void*, unsigned long, uint32_t)
{
    return false;
}

bool p2p_server_connect::on_svr_fwd_data(const void*, unsigned long, uint32_t)
{
    return false;
}

bool p2p_server_connect::on_svr_fwd_res(const void*, unsigned long, uint32_t)
{
    return false;
}

void p2p_server_connect::send_login_request(uint32_t) {}

void p2p_server_connect::close_port_mappings() {}

void p2p_server_connect::stop_probe() {}

void p2p_server_connect::Run(talk_base::Thread*) {}
