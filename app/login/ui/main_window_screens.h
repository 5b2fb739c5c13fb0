// Hands the login screens and the login layer's classes to the main window:
// the login screen, the auto-logon cover, the phone-confirmation panel, the
// logon-conflict and account-switch screens in its screen registry, and the
// coordinator, stored account, browser sign-in and sign-on links behind the
// shell's interfaces.
#pragma once

#include <memory>

class ShellLoginFlowCoordinator;

void RegisterLoginScreensWithMainWindow();

// The login flow coordinator behind the shell's interface, as the
// registration installs it (suites that drive the real flow install it too).
std::shared_ptr<ShellLoginFlowCoordinator> MakeShellLoginFlowCoordinator();
