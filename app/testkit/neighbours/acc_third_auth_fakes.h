// The recording Sign in with Apple manager of the tests: every sign-in is
// written to the neighbours' journal as "AccThirdAuthMgr signInWithAppleID"
// and answered at once with the scripted credential, or with the scripted
// failure when `failCode` is set.
#pragma once

#include <optional>

#include "app/shell/neighbours/acc_third_auth_mgr.h"
#include "app/testkit/neighbours/login_neighbour_fakes.h"

class RecordingThirdAuthMgr final : public AccThirdAuthMgr {
public:
    explicit RecordingThirdAuthMgr(std::shared_ptr<NeighbourJournal> journal) : journal_(std::move(journal)) {}
    void signInWithAppleIDSucceed(Succeed succeed, Failed failed) override;

    AccAppleIdCredential credential{"apple-user", "apple-identity-token"};
    std::optional<int64_t> failCode;

private:
    std::shared_ptr<NeighbourJournal> journal_;
};
