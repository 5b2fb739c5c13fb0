// Files of the source tree that tests read (fixtures, golden files). Every
// test program is built with ZV_SOURCE_ROOT, the tree's root, so a file is
// found from any build folder and whatever path the compiler was given.
#pragma once

#include <string>

#ifndef ZV_SOURCE_ROOT
#error "test programs are built with ZV_SOURCE_ROOT, the source tree's root"
#endif

namespace zvtest {

// A path below the source root ("testing/fixtures/...").
inline std::string SourcePath(const std::string& relative) { return std::string(ZV_SOURCE_ROOT) + "/" + relative; }

// The provider peer's fixture: accounts, passwords, tokens, networks.
inline std::string WebApiFixturePath() { return SourcePath("testing/fixtures/webapi_fixture.json"); }

}  // namespace zvtest
