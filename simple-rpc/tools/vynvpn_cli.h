// vynvpn-cli: the administrator's client of the daemon's local RPC. One JSON
// line per reply or event on the output; exit 0 done, 1 an action answered
// "return" false or an error reply, 2 a usage error, 3 no connection or a time-out.
#pragma once

#include <iosfwd>

namespace vynvpn_cli {

enum ExitCode : int { kDone = 0, kRefused = 1, kUsage = 2, kNoConnection = 3 };

int Run(int argc, const char* const* argv, std::istream& in, std::ostream& out, std::ostream& err);

}  // namespace vynvpn_cli
