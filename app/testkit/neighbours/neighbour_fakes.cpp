/*
 * Journals each call as it arrives; the status check then passes unconditionally, with nothing to
 * script.
 */
#include "app/testkit/neighbours/neighbour_fakes.h"

bool RecordingTesksafeUtility::checkSafeStatus()
{
    journal_->push_back("RuzTesksafeUtility checkSafeStatus");
    return true;
}

void RecordingTesksafeUtility::stopWithApplicationWillTerminate()
{
    journal_->push_back("RuzTesksafeUtility stopWithApplicationWillTerminate");
}
