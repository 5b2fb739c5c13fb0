#include "app/api/api_start_up.h"

#include <unistd.h>

#include "app/api/base_http_request_mgr.h"
#include "app/api/private_server_address.h"
#include "app/api/ruz_api_mgr.h"
#include "app/foundation/platform/provider_settings.h"
#include "app/foundation/settings/ruz_configuration_manager.h"
#include "netlibs/kwstream/sslctx.h"

void RuzApiStartUp()
{
    // Certificate checks stay on for every server. Turned off, they are off
    // for the private server's own host and port only, and only while the
    // private-server mode is on (a server the user named and checked).
    RuzConfigurationManager::setIgnoreAuthSink([](bool ignore) {
        std::vector<std::string> hosts;
        if (auto m = RuzConfigurationManager::defaultManager()->model(); ignore && m && m->usePrivateDomain()) {
            const PrivateServerAddress a = ParsePrivateServerAddress(m->privateDomain());
            if (a.kind == PrivateServerAddress::kUsable) hosts.push_back(a.hostPort);
        }
        BaseHttpRequestMgr::defaultMgr().setIgnoreAuth(false);
        BaseHttpRequestMgr::defaultMgr().setIgnoreAuthHosts(std::move(hosts));
    });
    RuzApiMgr::setPrivateDomainSource([] {
        RuzApiPrivateDomain p;
        if (auto m = RuzConfigurationManager::defaultManager()->model()) {
            p.usePrivateDomain = m->usePrivateDomain();
            p.privateDomain = m->privateDomain();
        }
        return p;
    });
    if (auto s = ProviderSettings::Current()) {
        const std::string ca = s->String("ca_file");
        if (!ca.empty() && access(ca.c_str(), F_OK) == 0) CSSLctx::SetCAFile(ca);
    }
}
