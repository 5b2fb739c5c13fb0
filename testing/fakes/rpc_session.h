// A calling session of the local RPC server whose peer is the given user,
// for driving a service's `process` directly.
#pragma once

#include <cstdint>
#include <string>

#include "base/reference.h"
#include "simple-rpc/rpc_services.h"

namespace zv_test {

class UidSession : public rpc::services::session, public CReference {
public:
    ZV_IMPLEMENT_REFERENCE
    explicit UidSession(int64_t uid) : uid_(uid) {}
    CRefObj<rpc::idispatch> get_dispatch(std::string) override { return nullptr; }
    int64_t peer_uid() const override { return uid_; }

private:
    int64_t uid_;
};

}  // namespace zv_test
