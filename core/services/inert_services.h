// Stand-ins for the neighbour services that are not built yet: they keep the
// VPN core working without them. The P2P manager does not run (Run false,
// every send refused), NAT detection and line probing do not start, uploads
// and telemetry are dropped, the diagnosis steps report that they are not
// available, and the local authorization bridge reports state 3 (not
// initialised), so the client goes on without it. The zero-trust slot holds
// the real strategy store; the filter slot stays empty, and the network core
// then makes its own packet filter (core/network/vpn_filter_mgr.h).
#pragma once

#include "core/services/vpn_services.h"

// A record whose every slot holds a stand-in.
VpnServices MakeInertVpnServices();
// Fills the empty slots of `services` with stand-ins and answers it, so a test
// gives only the fakes it looks at.
VpnServices WithInertDefaults(VpnServices services);
