/*
 * Implements the scripted maintenance-channel fake. Each request is recorded and the current
 * script copied under one lock, and the answer follows later on the main queue, so a script set
 * after a call affects only later calls.
 */
#include "app/service/seams/service_fakes.h"

#include "app/foundation/runtime/dispatch.h"

void FakeDevopChannelApi::devopchannelWithSN(const std::string& sn, bool connect, RuzApiSuccessBlock success,
                                             RuzApiFailureBlock failure)
{
    bool fail;
    int64_t code;
    std::string message;
    Json::Value reply;
    {
        std::lock_guard<std::mutex> l(mu_);
        calls_.push_back({sn, connect, static_cast<bool>(success)});
        fail = fail_, code = code_, message = message_, reply = reply_;
    }
    // The block captures local copies and not `this`, so it does not need the fake to be alive,
    // and the callbacks run with `mu_` free.
    MainQueue::Async([=] {
        if (fail) {
            if (failure) failure(code, message, reply);
        } else if (success) {
            success(200, Json::Value(Json::objectValue));
        }
    });
}

void FakeDevopChannelApi::scriptFailure(int64_t code, std::string message, Json::Value reply)
{
    std::lock_guard<std::mutex> l(mu_);
    fail_ = true, code_ = code, message_ = std::move(message), reply_ = std::move(reply);
}

void FakeDevopChannelApi::scriptSuccess()
{
    std::lock_guard<std::mutex> l(mu_);
    fail_ = false;
}

std::vector<FakeDevopChannelApi::Call> FakeDevopChannelApi::Calls()
{
    std::lock_guard<std::mutex> l(mu_);
    return calls_;
}
