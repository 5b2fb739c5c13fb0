// Stand-ins for the neighbour services that are not built yet: they keep the
// VPN core working without them. The P2P manager does not run (Run false,
// every send refused), NAT detection and line probing do not start, the
// policy store lets every member pass and the filter passes every frame,
// uploads and telemetry are dropped, the diagnosis steps report that they are
// not available, and the local authorization bridge reports state 3 (not
// initialised), so the client goes on without it.
#pragma once

#include "core/services/vpn_services.h"

// A record whose every slot holds a stand-in.
VpnServices MakeInertVpnServices();
// Fills the empty slots of `services` with stand-ins and answers it, so a test
// gives only the fakes it looks at.
VpnServices WithInertDefaults(VpnServices services);
