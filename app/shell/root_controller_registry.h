// The fixed list of window root controllers: the program fills it from one
// list before the first window; a scene asks it by identifier. Nothing else
// turns an identifier into a controller, so an unknown one makes nothing.
#pragma once

#include <json/value.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/shell/ruz_new_scene_base_view_controller.h"

class RootControllerRegistry {
public:
    using Factory = std::function<RuzNewSceneBaseViewController*(const Json::Value& userInfo)>;

    static RootControllerRegistry& shared();

    // Later entries of the same identifier replace earlier ones.
    void add(const std::string& identifier, Factory factory);
    // A new controller, or null (and an error logged) for an unknown identifier.
    RuzNewSceneBaseViewController* make(const std::string& identifier, const Json::Value& userInfo) const;
    bool contains(const std::string& identifier) const;
    void clear();

    // The identifiers of every secondary window the shell opens.
    static const std::vector<std::string>& secondaryIdentifiers();
    // Fills every secondary identifier not yet present with a placeholder.
    void addPlaceholders();
    // Whether the identifier's window is only the placeholder.
    bool isPlaceholder(const std::string& identifier) const;

private:
    std::map<std::string, Factory> factories_;
    std::set<std::string> placeholders_;
};

// Stands in for a window's controller until its screen exists: shows the
// identifier and the user info.
class RuzScenePlaceholderController : public RuzNewSceneBaseViewController {
    Q_OBJECT
public:
    RuzScenePlaceholderController(std::string identifier, const Json::Value& userInfo);
    const std::string& identifier() const { return identifier_; }
    void viewDidLoad() override;
    void catchNSWindowSuccess() override;

private:
    std::string identifier_;
};
