// The version check after each logon, as the login layer asks for it
// through its neighbour seam, answered by the program's upgrade manager.
#pragma once

#include <memory>

#include "app/shell/neighbours/login_neighbours.h"

std::shared_ptr<RuzUpgradeCheck> MakeProgramUpgradeCheck();
