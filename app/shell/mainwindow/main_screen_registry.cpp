/*
 * Turns class names into screens and forwards named calls to them. Factories, presenters and call
 * bodies are registered by name; makeController and makeView build from them, or fall back to a
 * placeholder, and stamp the result with its name. call() reads that stamp to find the body to
 * run. With no body, a placeholder records the call as text and shows the latest one; its fire()
 * runs the callbacks it was given.
 */
#include "app/shell/mainwindow/main_screen_registry.h"

#include "app/api/api_text.h"
#include "app/foundation/logger/logger_protocol.h"

namespace {
// Dispatch goes by this property and not by the C++ type; an object without it has an empty class
// name.
constexpr const char* kClassProperty = "ruzScreenClass";

QString PlaceholderText(const std::string& className, const std::vector<std::string>& calls)
{
    QString text = QString::fromStdString(className);
    if (!calls.empty())
        text += "\n" + QString::fromStdString(calls.back());
    return text;
}
}  // namespace

MainScreenRegistry& MainScreenRegistry::shared()
{
    static MainScreenRegistry registry;
    return registry;
}

// Registering a name again replaces the earlier entry, here and in the other add methods. An empty
// function counts as not registered when it is looked up.
void MainScreenRegistry::addController(const std::string& className, ControllerFactory factory)
{
    controllers_[className] = std::move(factory);
}

void MainScreenRegistry::addView(const std::string& className, ViewFactory factory)
{
    views_[className] = std::move(factory);
}

void MainScreenRegistry::addCall(const std::string& className, const std::string& call, Call body)
{
    calls_[className][call] = std::move(body);
}

void MainScreenRegistry::addPresenter(const std::string& className, Presenter presenter)
{
    presenters_[className] = std::move(presenter);
}

// A registered presenter wins over a controller factory and shows the screen itself, so the result
// is whatever it left presented, possibly null. Otherwise the controller is built and presented
// here; callbacks then reach only a placeholder, as factories take args alone.
UIViewController* MainScreenRegistry::present(const std::string& className, UIViewController* presenter,
                                              const Json::Value& args, const Callbacks& callbacks)
{
    if (!presenter)
        return nullptr;
    auto it = presenters_.find(className);
    if (it != presenters_.end() && it->second) {
        it->second(presenter, args, callbacks);
        return presenter->presentedViewController();
    }
    UIViewController* vc = makeController(className, args);
    if (auto* placeholder = dynamic_cast<RuzScreenPlaceholderController*>(vc)) {
        placeholder->setCallbacks(callbacks);
        placeholder->setPresentedLook();
    }
    presenter->presentViewController(vc, true);
    return vc;
}

void MainScreenRegistry::clear()
{
    presenters_.clear();
    controllers_.clear();
    views_.clear();
    calls_.clear();
}

// Never returns null: a missing factory, or one that returns null, yields a placeholder. The stamp
// is set after construction, so code inside the factory can't rely on it.
UIViewController* MainScreenRegistry::makeController(const std::string& className, const Json::Value& args)
{
    UIViewController* vc = nullptr;
    auto it = controllers_.find(className);
    if (it != controllers_.end() && it->second)
        vc = it->second(args);
    if (!vc)
        vc = new RuzScreenPlaceholderController(className, args);
    vc->setProperty(kClassProperty, QString::fromStdString(className));
    return vc;
}

QWidget* MainScreenRegistry::makeView(const std::string& className, QWidget* parent, const Json::Value& args,
                                      const Callbacks& callbacks)
{
    QWidget* view = nullptr;
    auto it = views_.find(className);
    if (it != views_.end() && it->second)
        view = it->second(args, callbacks, parent);
    if (!view) {
        auto* placeholder = new RuzScreenPlaceholderView(className, callbacks, parent);
        placeholder->removesOnFinished = className == MainScreens::kAutoLoginCover;
        view = placeholder;
    }
    view->setProperty(kClassProperty, QString::fromStdString(className));
    return view;
}

// Tries a registered body first, even on a placeholder, which bears the same stamp as the real
// screen, so a body may be handed either. With no body, a screen that is no placeholder gets only
// a log warning.
void MainScreenRegistry::call(QObject* screen, const std::string& call, const Json::Value& args)
{
    if (!screen)
        return;
    auto cls = calls_.find(classOf(screen));
    if (cls != calls_.end()) {
        auto body = cls->second.find(call);
        if (body != cls->second.end() && body->second) {
            body->second(screen, args);
            return;
        }
    }
    if (auto* placeholder = dynamic_cast<RuzScreenPlaceholder*>(screen)) {
        // Null args give the bare name; otherwise the JSON follows a space, so setStatus with 3
        // becomes "setStatus 3", the text the auto-login placeholder compares against.
        placeholder->record(args.isNull() ? call : call + " " + CompactJson(args));
        return;
    }
    if (auto log = Logger::logger())
        log->logWarning("[MainScreenRegistry] " + classOf(screen) + " has no call " + call);
}

// Mirrors the lookups above: a presented screen counts with either a presenter or a controller
// factory, as present() accepts both, while placeholders never count.
bool MainScreenRegistry::provides(const MainScreenRequest& request) const
{
    const std::string name = request.className ? request.className : "";
    auto has = [&name](const auto& table) {
        auto it = table.find(name);
        return it != table.end() && static_cast<bool>(it->second);
    };
    switch (request.kind) {
    case MainScreenRequest::kController: return has(controllers_);
    case MainScreenRequest::kView: return has(views_);
    case MainScreenRequest::kPresented: return has(presenters_) || has(controllers_);
    case MainScreenRequest::kCall: {
        auto cls = calls_.find(name);
        if (cls == calls_.end() || !request.call)
            return false;
        auto body = cls->second.find(request.call);
        return body != cls->second.end() && static_cast<bool>(body->second);
    }
    }
    return false;
}

std::string MainScreenRegistry::classOf(const QObject* screen)
{
    return screen ? screen->property(kClassProperty).toString().toStdString() : std::string();
}

// Exact name match, without inheritance; the null test keeps a null screen from matching an empty
// name.
bool MainScreenRegistry::isKindOf(const QObject* screen, const std::string& className)
{
    return screen && classOf(screen) == className;
}

void RuzScreenPlaceholder::record(const std::string& line)
{
    calls.push_back(line);
}

RuzScreenPlaceholderController::RuzScreenPlaceholderController(std::string className, Json::Value args)
    : className_(std::move(className)), args_(std::move(args))
{
}

void RuzScreenPlaceholderController::viewDidLoad()
{
    RuzBaseViewController::viewDidLoad();
    QWidget* v = view();
    v->setObjectName(QString::fromStdString(className_));
    label_ = new UILabel(v);
    label_->setTextColor(QColor(255, 255, 255, 200));
    label_->setNumberOfLines(0);
    label_->setTextAlignment(Qt::AlignCenter);
    label_->setText(PlaceholderText(className_, calls));
    label_->setFrame(QRectF(20, 24, 688, 60));
}

// Moves the label onto a card centred on the 800 x 548 backdrop: (800 - 360) / 2 = 220 and (548 -
// 200) / 2 = 174. label_ is made in viewDidLoad, so the view has to be loaded before the label is
// touched.
void RuzScreenPlaceholderController::setPresentedLook()
{
    QWidget* v = view();
    auto* backdrop = new UIView(QRectF(0, 0, 800, 548), v);
    backdrop->setObjectName("placeholderBackdrop");
    backdrop->setBackgroundColor(QColor(0, 0, 0, 153));
    auto* card = new UIView(QRectF(220, 174, 360, 200), backdrop);
    card->setBackgroundColor(QColor(31, 31, 31));
    card->layer()->setCornerRadius(8);
    label_->setParent(card);
    label_->setFrame(QRectF(20, 40, 320, 120));
    // setParent hides a widget, so the label must be shown again.
    label_->show();
    backdrop->show();
}

void RuzScreenPlaceholderController::fire(const std::string& name)
{
    auto it = callbacks_.find(name);
    if (it != callbacks_.end() && it->second)
        it->second();
}

void RuzScreenPlaceholderController::record(const std::string& line)
{
    RuzScreenPlaceholder::record(line);
    if (label_)
        label_->setText(PlaceholderText(className_, calls));
}

RuzScreenPlaceholderView::RuzScreenPlaceholderView(std::string className, MainScreenRegistry::Callbacks callbacks,
                                                   QWidget* parent)
    : UIView(parent), className_(std::move(className)), callbacks_(std::move(callbacks))
{
    setObjectName(QString::fromStdString(className_));
    setBackgroundColor(QColor(31, 31, 31, 235));
    label_ = new UILabel(this);
    label_->setTextColor(QColor(255, 255, 255, 200));
    label_->setNumberOfLines(0);
    label_->setTextAlignment(Qt::AlignCenter);
    label_->setText(PlaceholderText(className_, calls));
}

void RuzScreenPlaceholderView::record(const std::string& line)
{
    RuzScreenPlaceholder::record(line);
    if (label_)
        label_->setText(PlaceholderText(className_, calls));
    // Leaves its parent at once, but deletion waits for the event loop, as call() and record() are
    // still running on this object. The match is on exact text, so setStatus with 2 only updates
    // the label.
    if (removesOnFinished && line == "setStatus 3") {
        hide();
        setParent(nullptr);
        deleteLater();
    }
}

void RuzScreenPlaceholderView::fire(const std::string& name)
{
    auto it = callbacks_.find(name);
    if (it != callbacks_.end() && it->second)
        it->second();
}

void RuzScreenPlaceholderView::resizeEvent(QResizeEvent* event)
{
    UIView::resizeEvent(event);
    // Keeps an 80-high band in the middle: at 800 x 548 the label sits at y 234 and is 780 wide.
    if (label_)
        label_->setFrame(QRectF(10, height() / 2.0 - 40, width() - 20, 80));
}
