// The daemon watchdog's service, where the service layer's seams are found.
#pragma once

#include "app/service/watchdog/ruz_vpn_core_monitor_service.h"
