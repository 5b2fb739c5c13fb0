// Hands the devops member tab (tab 3 of an account on the devops plan with
// devops members) to the main window's screen registry. The program calls
// this once before the first window.
#pragma once

void RegisterDevopScreensWithMainWindow();
