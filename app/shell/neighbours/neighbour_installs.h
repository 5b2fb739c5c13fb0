// Which of the shell's neighbours have nothing installed: each starts empty
// until the layer that owns it installs its manager (the program installs
// every one). The program's check of its registrations reads this list,
// which must be empty there.
//
// Test programs have no such layers: the stand-ins of app/testkit/neighbours/
// register, before main, what a neighbour with nothing installed answers
// (also after a test installs null to put things back). The program
// registers none, so there a neighbour with nothing installed is null.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

// A new object of the neighbour's interface (its pointer as void*), owned by the caller.
using NeighbourFallbackMaker = std::function<void*()>;
void SetNeighbourFallback(const std::string& interfaceName, NeighbourFallbackMaker maker);
// A new object from the fallback of `interfaceName`, or null when none is registered.
void* MakeNeighbourFallback(const std::string& interfaceName);
template <class T>
std::shared_ptr<T> NeighbourFallbackShared(const std::string& interfaceName)
{
    return std::shared_ptr<T>(static_cast<T*>(MakeNeighbourFallback(interfaceName)));
}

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
