// Which of the shell's neighbours have nothing installed: each starts empty
// until the layer that owns it installs its manager (the program installs
// every one; test programs get the stand-ins of app/testkit/neighbours/).
// The program's check of its registrations reads this list, which must be
// empty there.
#pragma once

#include <string>
#include <vector>

// The interface name of each neighbour with nothing installed, in a fixed order.
std::vector<std::string> NeighboursNotInstalled();

// Each file's share of that list.
void AppendLoginNeighboursNotInstalled(std::vector<std::string>& out);
void AppendMessagingNeighboursNotInstalled(std::vector<std::string>& out);
void AppendWindowNeighboursNotInstalled(std::vector<std::string>& out);
void AppendNetworkNeighboursNotInstalled(std::vector<std::string>& out);
void AppendNetworkPanelNeighboursNotInstalled(std::vector<std::string>& out);
void AppendSettingsNeighboursNotInstalled(std::vector<std::string>& out);
void AppendWifiNeighboursNotInstalled(std::vector<std::string>& out);
