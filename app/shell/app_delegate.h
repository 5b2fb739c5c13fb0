// The application's start-up: the launch line and the managers in their
// fixed order. Managers that are not part of the program yet stand in as
// steps that log that they were skipped, so the order stays visible.
#pragma once

#include <functional>
#include <string>
#include <vector>

struct LaunchStep {
    std::string name;
    std::function<void()> run;
};

class AppDelegate {
public:
    // "***** Open Razeduzo <bundle version>*****"
    static std::string launchLine();
    // The twelve managers, in order.
    static std::vector<LaunchStep> defaultSteps();
    // Runs `steps` in order.
    static void _configMgrs(const std::vector<LaunchStep>& steps);
};
