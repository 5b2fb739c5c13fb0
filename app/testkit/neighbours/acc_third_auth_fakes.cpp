/*
 * Writes the journal line before answering, then calls at most one of the two callbacks, before
 * returning.
 */
#include "app/testkit/neighbours/acc_third_auth_fakes.h"

void RecordingThirdAuthMgr::signInWithAppleIDSucceed(Succeed succeed, Failed failed)
{
    journal_->push_back("AccThirdAuthMgr signInWithAppleID");
    if (failCode) {
        if (failed) failed(*failCode, "cancelled");
        return;
    }
    if (succeed) succeed(credential);
}
