#include "app/shell/neighbours/neighbour_installs.h"

std::vector<std::string> NeighboursNotInstalled()
{
    std::vector<std::string> out;
    AppendLoginNeighboursNotInstalled(out);
    AppendMessagingNeighboursNotInstalled(out);
    AppendWindowNeighboursNotInstalled(out);
    AppendNetworkNeighboursNotInstalled(out);
    AppendNetworkPanelNeighboursNotInstalled(out);
    AppendSettingsNeighboursNotInstalled(out);
    AppendWifiNeighboursNotInstalled(out);
    return out;
}
