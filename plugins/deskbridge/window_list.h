// The program's top-level main windows in the order the desktop lists them.
#pragma once

#include <vector>

class QMainWindow;

namespace deskbridge {

// Oldest first: the order their native windows were made in, then those that
// have none yet.
std::vector<QMainWindow*> MainWindowsInOrder();

}  // namespace deskbridge
