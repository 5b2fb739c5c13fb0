// The main window's screens by class name: the login screens, the console,
// member, account-safety and web pages, the option pane and the verification
// sheets, with the calls the window sends them. The program fills it with the
// real screens; a class not registered is a placeholder that shows its name
// and the last call it received (and records every call), so the window
// runs, and is tested, before the real screen exists.
#pragma once

#include <json/json.h>

#include <QPointer>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/shell/base_view_controller.h"
#include "app/shell/mainwindow/main_screen_names.h"
#include "app/uikit/ui_label.h"
#include "app/uikit/ui_view.h"

class MainScreenRegistry {
public:
    // What a screen can call back (for example the verify view's "sendVerifyMessage").
    using Callbacks = std::map<std::string, std::function<void()>>;
    using ControllerFactory = std::function<UIViewController*(const Json::Value& args)>;
    using ViewFactory = std::function<QWidget*(const Json::Value& args, const Callbacks& callbacks, QWidget* parent)>;
    using Call = std::function<void(QObject* screen, const Json::Value& args)>;
    // Screens that present themselves (their own class method), with what they call back.
    using Presenter =
        std::function<void(UIViewController* presenter, const Json::Value& args, const Callbacks& callbacks)>;

    static MainScreenRegistry& shared();

    void addController(const std::string& className, ControllerFactory factory);
    void addView(const std::string& className, ViewFactory factory);
    void addCall(const std::string& className, const std::string& call, Call body);
    void addPresenter(const std::string& className, Presenter presenter);
    // Forgets every registration (tests).
    void clear();

    // Never null: the registered screen or a placeholder, tagged with its class.
    UIViewController* makeController(const std::string& className, const Json::Value& args = Json::Value());
    QWidget* makeView(const std::string& className, QWidget* parent, const Json::Value& args = Json::Value(),
                      const Callbacks& callbacks = {});
    // Sends `call` to `screen`: the registered body, else recorded by a placeholder.
    void call(QObject* screen, const std::string& call, const Json::Value& args = Json::Value());

    // Presents `className` over `presenter`: its own presenter, else the
    // controller made here, animated. Returns what `presenter` then presents.
    UIViewController* present(const std::string& className, UIViewController* presenter,
                              const Json::Value& args = Json::Value(), const Callbacks& callbacks = {});

    // Whether a registration answers `request` (else a placeholder does).
    bool provides(const MainScreenRequest& request) const;

    static std::string classOf(const QObject* screen);
    static bool isKindOf(const QObject* screen, const std::string& className);

private:
    std::map<std::string, ControllerFactory> controllers_;
    std::map<std::string, ViewFactory> views_;
    std::map<std::string, std::map<std::string, Call>> calls_;
    std::map<std::string, Presenter> presenters_;
};

// The calls a placeholder received: "<call>" or "<call> <args as compact JSON>".
class RuzScreenPlaceholder {
public:
    virtual ~RuzScreenPlaceholder() = default;
    std::vector<std::string> calls;
    virtual void record(const std::string& line);
};

class RuzScreenPlaceholderController : public RuzBaseViewController, public RuzScreenPlaceholder {
    Q_OBJECT
public:
    RuzScreenPlaceholderController(std::string className, Json::Value args);
    void viewDidLoad() override;
    void record(const std::string& line) override;
    const std::string& className() const { return className_; }
    const Json::Value& args() const { return args_; }
    // What a presented placeholder can call back (tests run them this way).
    void setCallbacks(MainScreenRegistry::Callbacks callbacks) { callbacks_ = std::move(callbacks); }
    void fire(const std::string& name);
    // A presented placeholder dims the window under it (as a sheet does)
    // and shows its name and last call on a card in the middle.
    void setPresentedLook();

private:
    std::string className_;
    Json::Value args_;
    MainScreenRegistry::Callbacks callbacks_;
    QPointer<UILabel> label_;
};

class RuzScreenPlaceholderView : public UIView, public RuzScreenPlaceholder {
    Q_OBJECT
public:
    RuzScreenPlaceholderView(std::string className, MainScreenRegistry::Callbacks callbacks, QWidget* parent);
    void record(const std::string& line) override;
    // Runs a callback the screen was given (tests press the view's buttons this way).
    void fire(const std::string& name);
    // A "setStatus" 3 (finished) takes the view out, as the login cover does.
    bool removesOnFinished = false;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    std::string className_;
    MainScreenRegistry::Callbacks callbacks_;
    QPointer<UILabel> label_;
};
