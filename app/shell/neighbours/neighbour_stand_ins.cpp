/*
 * Builds one list by passing the same vector through each area's appender in turn, so the call
 * order fixes the list's order.
 */
#include "app/shell/neighbours/neighbour_stand_ins.h"

std::vector<std::string> NeighbourStandInsInUse()
{
    std::vector<std::string> out;
    AppendLoginNeighbourStandIns(out);
    AppendMessagingNeighbourStandIns(out);
    AppendWindowNeighbourStandIns(out);
    AppendNetworkNeighbourStandIns(out);
    AppendNetworkPanelNeighbourStandIns(out);
    AppendSettingsNeighbourStandIns(out);
    AppendWifiNeighbourStandIns(out);
    return out;
}
