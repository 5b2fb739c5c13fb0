// Which neighbours still hold the stand-in they start with (nothing installed
// for them): the program installs its layers' managers in every one, and its
// check of its registrations reads this list, which must then be empty.
#pragma once

#include <string>
#include <vector>

// The interface name of each neighbour on its stand-in, in a fixed order.
std::vector<std::string> NeighbourStandInsInUse();

// Each file's share of that list.
void AppendLoginNeighbourStandIns(std::vector<std::string>& out);
void AppendMessagingNeighbourStandIns(std::vector<std::string>& out);
void AppendWindowNeighbourStandIns(std::vector<std::string>& out);
void AppendNetworkNeighbourStandIns(std::vector<std::string>& out);
void AppendNetworkPanelNeighbourStandIns(std::vector<std::string>& out);
void AppendSettingsNeighbourStandIns(std::vector<std::string>& out);
void AppendWifiNeighbourStandIns(std::vector<std::string>& out);
