#include <gtest/gtest.h>

#include "netlibs/http_call/http_callmgr.h"

namespace {

// The HTTP engine the tests start is stopped before the process's statics go:
// its reactor thread must not free a TLS context while OpenSSL's own exit
// handler tears down the library's locks.
class EngineEnvironment : public ::testing::Environment {
public:
    void TearDown() override { http::uninitialize(); }
};
::testing::Environment* const g_engine_env = ::testing::AddGlobalTestEnvironment(new EngineEnvironment);

}  // namespace
