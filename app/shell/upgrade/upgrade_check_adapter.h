// The program's upgrade manager behind the neighbour seams that ask for it:
// the version check after each logon (the login layer), and the upgrade
// information with a check that tells when it answered (the settings menu
// and the About window).
#pragma once

#include <memory>

#include "app/shell/neighbours/login_neighbours.h"
#include "app/shell/neighbours/settings_neighbours.h"

std::shared_ptr<RuzUpgradeCheck> MakeProgramUpgradeCheck();
std::shared_ptr<UpgradeInfoSource> MakeProgramUpgradeInfoSource();
