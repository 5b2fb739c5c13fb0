#include "app/api/api_start_up.h"

#include "app/api/base_http_request_mgr.h"
#include "app/api/ruz_api_mgr.h"
#include "app/foundation/platform/provider_settings.h"
#include "app/foundation/settings/ruz_configuration_manager.h"
#include "netlibs/kwstream/sslctx.h"

void RuzApiStartUp()
{
    RuzConfigurationManager::setIgnoreAuthSink([](bool ignore) { BaseHttpRequestMgr::defaultMgr().setIgnoreAuth(ignore); });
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
        if (!ca.empty()) CSSLctx::SetCAFile(ca);
    }
}
