// What the suites that show the sign-in screens against the test peer do
// before each case: the program as on a machine that has run it once (no
// cached domain, its machine id kept), the given provider settings in force
// with the request layer's trust made anew, no private domain and no QR-code
// fetch in flight.
#pragma once

#include <memory>

#include <json/json.h>

#include "app/api/base_http_request_mgr.h"
#include "app/api/ruz_api_mgr.h"
#include "app/api/zovo_dynamic_domain.h"
#include "app/foundation/platform/provider_settings.h"
#include "app/foundation/platform/seam.h"
#include "app/foundation/storage/gs_keychain.h"
#include "app/login/ui/ruz_logon_scan_session.h"

namespace logintest {

// `seam` holds `settings` afterwards; the request layer trusts what they name.
inline void UseProviderSettings(std::unique_ptr<ScopedSeam<ProviderSettings>>& seam, const Json::Value& settings)
{
    seam.reset();
    seam = std::make_unique<ScopedSeam<ProviderSettings>>(std::make_shared<ProviderSettings>(settings));
    BaseHttpRequestMgr::defaultMgr().setUseSystemStore(true);
    BaseHttpRequestMgr::defaultMgr().setUseSystemStore(false);
}

inline void PrepareForPeer(std::unique_ptr<ScopedSeam<ProviderSettings>>& seam, const Json::Value& settings)
{
    ZovoDynamicDomainService::sharedInstance().resetForTesting();
    GSKeyChainDataManager::saveUUID("6F1C2A8E-0B7D-4C55-9E21-3A4B5C6D7E8F");
    UseProviderSettings(seam, settings);
    RuzApiMgr::setPrivateDomainSource(nullptr);
    RuzLogonScanSession::setFetchInFlight(false);
}

}  // namespace logintest
