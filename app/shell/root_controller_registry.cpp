#include "app/shell/root_controller_registry.h"

#include <json/writer.h>

#include <QLabel>
#include <QVBoxLayout>

#include "app/foundation/logger/logger_protocol.h"

RootControllerRegistry& RootControllerRegistry::shared()
{
    static RootControllerRegistry registry;
    return registry;
}

void RootControllerRegistry::add(const std::string& identifier, Factory factory)
{
    // An empty std::function would throw when make calls it, so it is refused here, without a log
    // entry.
    if (identifier.empty() || !factory)
        return;
    factories_[identifier] = std::move(factory);
    placeholders_.erase(identifier);
}

bool RootControllerRegistry::contains(const std::string& identifier) const
{
    return factories_.count(identifier) != 0;
}

void RootControllerRegistry::clear()
{
    factories_.clear();
    placeholders_.clear();
}

RuzNewSceneBaseViewController* RootControllerRegistry::make(const std::string& identifier,
                                                             const Json::Value& userInfo) const
{
    auto it = factories_.find(identifier);
    if (it == factories_.end()) {
        if (auto log = Logger::logger())
            log->logError("[SceneDelegate] 未注册的窗口 - identifier: " + identifier);
        return nullptr;
    }
    return it->second(userInfo);
}

const std::vector<std::string>& RootControllerRegistry::secondaryIdentifiers()
{
    // The spelling has to match what RuzNewScenceManager passes as identifier, odd letters
    // included; a name changed on one side only is no longer found in the table.
    static const std::vector<std::string> ids = {
        "RuzWechatAccountBindViewController", "RuzMacWebViewCoontroller",       "RuzAuthServerViewController",
        "RuzDumpViewController",              "RuzMacatalystDNSController",     "RuzMacatalystAboutController",
        "RuzMacatalystUpdrageController",     "RuzZovoSafeAlertViewController", "RuzMacAccountAdvViewController",
        "RuzMacatalystAutoUpdrageController",
    };
    return ids;
}

void RootControllerRegistry::addPlaceholders()
{
    for (const std::string& id : secondaryIdentifiers())
        if (!contains(id)) {
            // The mark goes in after add, because add erases the mark of the identifier it stores;
            // in the other order isPlaceholder would answer false.
            add(id, [id](const Json::Value& info) { return new RuzScenePlaceholderController(id, info); });
            placeholders_.insert(id);
        }
}

bool RootControllerRegistry::isPlaceholder(const std::string& identifier) const
{
    return placeholders_.count(identifier) != 0;
}

RuzScenePlaceholderController::RuzScenePlaceholderController(std::string identifier, const Json::Value& userInfo)
    : RuzNewSceneBaseViewController(userInfo), identifier_(std::move(identifier))
{
}

void RuzScenePlaceholderController::viewDidLoad()
{
    RuzNewSceneBaseViewController::viewDidLoad();
    QWidget* v = view();
    v->setObjectName(QString::fromStdString(identifier_));
    auto* layout = new QVBoxLayout(v);
    auto* name = new QLabel(QString::fromStdString(identifier_), v);
    name->setObjectName("placeholderName");
    name->setStyleSheet("font-weight: bold; color: rgba(255,255,255,230);");
    name->setWordWrap(true);
    Json::StreamWriterBuilder b;
    b["indentation"] = "  ";
    b["emitUTF8"] = true;
    auto* info = new QLabel(QString::fromStdString(Json::writeString(b, userInfo_)), v);
    info->setObjectName("placeholderUserInfo");
    info->setStyleSheet("color: #A9AEB8;");
    info->setWordWrap(true);
    info->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    layout->addWidget(name);
    // The stretch of 1 gives the spare height to the user info and keeps the name at the top.
    layout->addWidget(info, 1);
}

void RuzScenePlaceholderController::catchNSWindowSuccess()
{
    RuzNewSceneBaseViewController::catchNSWindowSuccess();
    deskBridge()->hiddenWindowButton(kDeskButtonZoom);
    deskBridge()->hiddenWindowButton(kDeskButtonMinimise);
    deskBridge()->alertLocate(kDeskLocateCentre);
    if (identifier_ == "RuzAuthServerViewController")
        deskBridge()->makeKeyAndOrderFront();
}
