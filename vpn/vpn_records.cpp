/*
 * Builds a bypass route from three IPv4 numbers, keeping each number beside the text written from
 * it so the two agree.
 */
#include "vpn/vpn_records.h"

#include "platform/route/route_system.h"

BYPASS_ROUTE::BYPASS_ROUTE(uint32_t target_addr, uint32_t netmask_addr, uint32_t gateway_addr)
    : target(zv::platform::Ipv4Text(target_addr)),
      netmask(zv::platform::Ipv4Text(netmask_addr)),
      gateway(zv::platform::Ipv4Text(gateway_addr)),
      target_ip(target_addr),
      netmask_ip(netmask_addr),
      gateway_ip(gateway_addr),
      enabled(true)
{
}
