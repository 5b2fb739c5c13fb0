// The test peer over TLS on loopback for the console's screen tests: started
// on the shared fixture, the provider settings pointed at it and the API layer
// started against it; stopped with the API layer's domains reset.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/api/api_start_up.h"
#include "app/api/base_http_request_mgr.h"
#include "app/api/ruz_api_mgr.h"
#include "app/api/tests/pipeline_support.h"
#include "app/api/zovo_dynamic_domain.h"
#include "app/foundation/platform/provider_settings.h"
#include "testing/webapi/webapi_server.h"

struct ConsolePeer {
    // The suite's certificates (SetUpTestSuite makes them, TearDownTestSuite frees them).
    static inline apitest::PeerPki pki;

    void Start()
    {
        ZovoDynamicDomainService::sharedInstance().resetForTesting();
        server = std::make_unique<zv_test::WebApiServer>();
        std::string error;
        ASSERT_TRUE(apitest::StartPeer(*server, pki, std::string(ZV_SOURCE_ROOT) + "/testing/fixtures/webapi_fixture.json",
                                       error))
            << error;
        settings = std::make_unique<ScopedSeam<ProviderSettings>>(
            std::make_shared<ProviderSettings>(apitest::PeerSettings(server->authority(), pki.ca->CAFile())));
        BaseHttpRequestMgr::defaultMgr().setUseSystemStore(false);
        RuzApiStartUp();
    }
    void Stop()
    {
        if (server) server->Stop();
        RuzApiMgr::setPrivateDomainSource(nullptr);
        ZovoDynamicDomainService::sharedInstance().resetForTesting();
    }
    zv_test::WebApiServer* operator->() const { return server.get(); }

    std::unique_ptr<zv_test::WebApiServer> server;
    std::unique_ptr<ScopedSeam<ProviderSettings>> settings;
};
