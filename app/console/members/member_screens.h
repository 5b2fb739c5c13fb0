// Hands the member tab (tab 3 for an account not on the devops plan) to
// the main window's screen registry. The program calls this once before
// the first window.
#pragma once

void RegisterMemberScreensWithMainWindow();
