/*
 * Hands out the process's sign-in implementation from one slot, built with a factory for the Linux
 * one, which answers a request with the not-available error.
 */
#include "app/foundation/platform/apple_id_authorization.h"

#include "app/foundation/platform/seam.h"
#include "app/foundation/runtime/dispatch.h"

namespace {

SeamSlot<AppleIdAuthorization>& AppleIdSlot()
{
    static SeamSlot<AppleIdAuthorization> slot([] { return std::make_shared<LinuxAppleIdAuthorization>(); });
    return slot;
}

}  // namespace

std::shared_ptr<AppleIdAuthorization> AppleIdAuthorization::Current() { return AppleIdSlot().Get(); }

std::shared_ptr<AppleIdAuthorization> AppleIdAuthorization::Install(std::shared_ptr<AppleIdAuthorization> authorization)
{
    return AppleIdSlot().Install(std::move(authorization));
}

void LinuxAppleIdAuthorization::performRequest(const AppleIdRequest&, Succeed, Failed failed)
{
    // Posting the error keeps the promise that the callback runs after performRequest returns; the
    // unnamed success callback is never called.
    MainQueue::Async([failed = std::move(failed)] {
        if (failed)
            failed(kNotAvailable, kNotAvailableText);
    });
}
