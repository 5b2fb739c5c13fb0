/*
 * Shows pushed dialogs over a host view one at a time and, apart from them, one inset web page. A
 * dialog request goes from enqueueWithType() into alertQueue_, and processNext() takes it out and
 * has show() build the overlay for its type. Each close ends in closeDialogView(), which posts the
 * next processNext(), so a path that shows nothing must close too or the queue stops. The inset
 * skips the queue and keeps its own handler, holder and back label. configureWithSuperView() has
 * to come first: without a host view an inset request is ignored and a queued one is closed
 * unseen.
 */
#include "app/messaging/dialog/custom_dialog.h"

#include <QColor>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <cctype>
#include <cmath>
#include <cstdlib>

#include "app/foundation/logger/logger_protocol.h"
#include "app/foundation/runtime/dispatch.h"
#include "app/shell/neighbours/login_neighbours.h"
#include "app/uikit/ns_localized.h"
#include "app/uikit/ui_button.h"
#include "app/uikit/ui_font.h"
#include "app/uikit/ui_gesture_recognizer.h"
#include "app/uikit/ui_view.h"
#include "app/widgets/theme/ui_image.h"
#include "app/widgets/web_image_view.h"

namespace {

// 'W' and 'I' pick warning and info, and other letters log at debug level. Without a logger the
// line is dropped.
void DialogLog(char level, const std::string& line)
{
    auto l = Logger::logger();
    if (!l) return;
    const std::string text = "[CustomDialog] " + line;
    if (level == 'W') l->logWarning(text);
    else if (level == 'I') l->logInfo(text);
    else l->logDebug(text);
}

// A queued overlay and what its actions need later.
class DialogOverlay final : public UIView {
public:
    using UIView::UIView;
    // Declared before web on purpose: members are destroyed in reverse order, so the handler goes
    // before the bridge it uses as its delegate.
    std::unique_ptr<WebPageDelegateBridge> bridge;
    std::unique_ptr<SimpleWebHandler> web;
    std::string jumpUrl;
    int64_t openType = 0;
    Json::Value advId;
    QPointer<QWidget> panel;
};

// True only for a non-empty string. The object check comes first because find() is not meant for
// arrays or plain values.
bool DialogHasText(const Json::Value& args, const char* key)
{
    const Json::Value* v = args.isObject() ? args.find(key, key + std::char_traits<char>::length(key)) : nullptr;
    return v && v->isString() && !v->asString().empty();
}

std::string DialogText(const Json::Value& args, const char* key)
{
    const Json::Value* v = args.isObject() ? args.find(key, key + std::char_traits<char>::length(key)) : nullptr;
    return v && v->isString() ? v->asString() : std::string();
}

// Returns a reference into args, or to a shared null value when the key is absent, so args must
// outlive the result.
const Json::Value& DialogArg(const Json::Value& args, const char* key)
{
    static const Json::Value null;
    const Json::Value* v = args.isObject() ? args.find(key, key + std::char_traits<char>::length(key)) : nullptr;
    return v ? *v : null;
}

// Pages a push may open: web addresses with a host. A pushed file address
// would open the user's own files in the page (with read access to their
// folder), any other scheme whatever handles it.
bool DialogIsWebPage(const QUrl& url)
{
    return url.isValid() && (url.scheme() == QStringLiteral("https") || url.scheme() == QStringLiteral("http")) &&
           !url.host().isEmpty();
}

}  // namespace

CustomDialog::CustomDialog(QObject* parent) : QObject(parent) {}

CustomDialog::~CustomDialog()
{
    // The handler is handed to the event loop instead of being deleted here, so it can finish a
    // callback it may still be in.
    if (insetHtml5WebHandler_) insetHtml5WebHandler_.release()->deleteLater();
}

CustomDialogDelegate* CustomDialog::delegate() const
{
    // The weak pointer leads to an anchor that holds the delegate's address. Once the anchor is
    // gone this gives null, so callers test the result before each use.
    auto a = delegate_.lock();
    return a ? *a : nullptr;
}

void CustomDialog::configureWithSuperView(QWidget* superView, CustomDialogDelegate* delegate,
                                          QWidget* contentViewForInset)
{
    // Only stores the three references; requests already queued are neither started nor moved to
    // the new host.
    superView_ = superView;
    delegate_ = delegate ? std::weak_ptr<CustomDialogDelegate*>(delegate->anchor_) : std::weak_ptr<CustomDialogDelegate*>();
    contentViewForInset_ = contentViewForInset;
    DialogLog('I', "host view set");
}

// Reads a pushed size, or gives the fallback. Numbers count, booleans do not, and text counts only
// with textToo and only when the whole of it is a number: "640" gives 640, while "640px", " 640"
// and "" give the fallback.
double CustomDialog::readSize(const Json::Value& v, double fallback, bool textToo)
{
    double d = fallback;
    if (v.isNumeric() && !v.isBool()) {
        d = static_cast<float>(v.asDouble());
    } else if (textToo && v.isString()) {
        const std::string s = v.asString();
        // strtod() would skip leading white space, so it is refused beforehand.
        if (s.empty() || std::isspace(static_cast<unsigned char>(s[0])) ||
            std::iscntrl(static_cast<unsigned char>(s[0])))
            return fallback;
        char* end = nullptr;
        const double parsed = std::strtod(s.c_str(), &end);
        if (end != s.c_str() + s.size()) return fallback;
        d = static_cast<float>(parsed);
    } else {
        return fallback;
    }
    // A size a push sends that no panel can have takes the default.
    return std::isfinite(d) && d > 0 ? d : fallback;
}

void CustomDialog::enqueueWithType(int64_t type, const Json::Value& args)
{
    if (type == insetHtml5) {
        if (!superView_) return;
        // The content view's frame in the host view's coordinates.
        QRect frame = superView_->rect();
        if (contentViewForInset_) {
            // mapTo() needs the host to be an ancestor of the content view. Otherwise the view's
            // geometry within its own parent is used as it stands.
            frame = superView_->isAncestorOf(contentViewForInset_)
                        ? QRect(contentViewForInset_->mapTo(superView_, QPoint(0, 0)), contentViewForInset_->size())
                        : contentViewForInset_->geometry();
        }
        openInset(args, frame);
        return;
    }
    if (!DialogHasText(args, "url")) {
        DialogLog('W', "request refused, empty address (type " + std::to_string(type) + ")");
        return;
    }
    // The entry holds its own copy of the arguments, since it may wait behind other dialogs.
    Json::Value entry(Json::objectValue);
    entry["type"] = Json::Int64(type);
    entry["args"] = args;
    alertQueue_.push_back(std::move(entry));
    DialogLog('D', "queued type " + std::to_string(type) + " " + DialogText(args, "url") + ", " +
                 std::to_string(alertQueue_.size()) + " waiting");
    // While a dialog is up the request only waits; closeDialogView() brings the queue on.
    if (!isShowingAlert_) processNext();
}

void CustomDialog::processNext()
{
    if (alertQueue_.empty()) {
        isShowingAlert_ = false;
        return;
    }
    // Set before show(), because a refused request closes itself inside that call and clears the
    // flag. Set afterwards, it would stay true with nothing on screen and block the queue.
    isShowingAlert_ = true;
    Json::Value entry = std::move(alertQueue_.front());
    alertQueue_.pop_front();
    const Json::Value& t = entry["type"];
    const int64_t type = t.isIntegral() ? t.asInt64() : 0;
    Json::Value args = entry["args"].isObject() ? entry["args"] : Json::Value(Json::objectValue);
    DialogLog('D', "showing type " + std::to_string(type) + ", " + std::to_string(alertQueue_.size()) + " still waiting");
    show(type, args);
}

void CustomDialog::show(int64_t type, const Json::Value& args)
{
    // The host view can disappear while a request waits, so it is checked again here. Each refusal
    // goes through closeFresh() to keep the queue moving.
    if (!superView_) {
        DialogLog('W', "host view not configured");
        closeFresh();
        return;
    }
    if (!DialogHasText(args, "url")) {
        DialogLog('W', "request skipped, empty address");
        closeFresh();
        return;
    }
    switch (type) {
        case alertWeb: showWebPage(args); break;
        case webImage: showWebImage(args); break;
        case webAdv: showWebAdv(args); break;
        default: closeFresh(); break;
    }
}

void CustomDialog::closeFresh()
{
    // A view that was never on screen goes the normal way, so the queue moves on.
    auto* fresh = new UIView;
    // The delegate is told of this close as well, with a view it has not seen before.
    // currentDialogView_ does not match the fresh view and keeps its value.
    closeDialogView(fresh);
}

void CustomDialog::closeCurrent()
{
    if (currentDialogView_) closeDialogView(currentDialogView_);
}

void CustomDialog::closeDialogView(QWidget* view)
{
    // Cleared at once, so a request that comes in before the posted step below can start the queue
    // itself. It then shows the oldest waiting entry, not necessarily its own.
    isShowingAlert_ = false;
    if (view == currentDialogView_) currentDialogView_ = nullptr;
    if (auto* v = qobject_cast<UIView*>(view)) v->removeFromSuperview();
    else if (view) {
        // Hidden before losing its parent, since a widget without a parent is a window of its own.
        view->hide();
        view->setParent(nullptr);
        view->deleteLater();
    }
    DialogLog('D', "dialog closed, processing the next one");
    if (CustomDialogDelegate* d = delegate()) d->customDialogDidClose(view);
    QPointer<CustomDialog> self(this);
    // The next dialog starts in a later turn of the main queue, after the tap or page callback
    // that closed this one has returned. The guarded pointer covers a CustomDialog destroyed in
    // between.
    MainQueue::Async([self] {
        // A request that arrived in the gap is already on screen.
        if (!self || self->isShowingAlert_) return;
        self->processNext();
    });
}

// Builds the dimmed layer over the whole host with a centred panel, and returns the layer while
// panelOut receives the panel. In a host 1000 wide, a panel of 600 starts at x = 200. The result
// is always a DialogOverlay, which the callers' static_cast relies on.
QWidget* CustomDialog::makeOverlay(QWidget* host, QSize panelSize, QWidget** panelOut)
{
    auto* overlay = new DialogOverlay(host);
    overlay->setObjectName("customDialogOverlay");
    // clearQueue() finds overlays among the host's children by this tag.
    overlay->setProperty("tag", kOverlayTag);
    overlay->setGeometry(host->rect());
    overlay->setBackgroundColor(QColor::fromRgbF(0, 0, 0, 0.6f));
    auto* panel = new UIView(overlay);
    panel->setObjectName("customDialogPanel");
    panel->setGeometry((host->width() - panelSize.width()) / 2, (host->height() - panelSize.height()) / 2,
                       panelSize.width(), panelSize.height());
    // Cuts the content to the panel's shape, including the rounded corners some callers set.
    panel->layer()->setMasksToBounds(true);
    overlay->panel = panel;
    *panelOut = panel;
    return overlay;
}

namespace {

UIButton* DialogCloseButton(QWidget* overlay, QWidget* panel, std::function<void()> action)
{
    auto* close = new UIButton(overlay);
    close->setObjectName("customDialogClose");
    close->setImage(UIImage::imageNamed("close_prompt", QSizeF(CustomDialog::kCloseButtonSize,
                                                               CustomDialog::kCloseButtonSize)));
    // QRect::right() is x + width - 1, hence the + 1: a panel at x = 200 with width 600 gives 800,
    // and the button ends flush with it. The button belongs to the overlay, so it uses the same
    // coordinates as the panel and is not clipped by it.
    close->setGeometry(panel->geometry().right() + 1 - CustomDialog::kCloseButtonSize, panel->y(),
                       CustomDialog::kCloseButtonSize, CustomDialog::kCloseButtonSize);
    close->addTarget([action = std::move(action)](UIButton*) { action(); });
    close->raise();
    return close;
}

}  // namespace

void CustomDialog::showWebPage(const Json::Value& args)
{
    const QUrl url(QString::fromStdString(DialogText(args, "url")), QUrl::StrictMode);
    // show() only made sure that the address is not empty; its scheme and host are checked here.
    if (!DialogIsWebPage(url)) {
        closeFresh();
        return;
    }
    QWidget* host = superView_;
    // Without a usable width the page gets a fixed share of the host, and a larger request is cut
    // to the host's size. Sizes sent as text are not read here, unlike in showWebAdv().
    const double w = std::min<double>(readSize(DialogArg(args, "width"), host->width() * kWebDefaultShare, false),
                                      host->width());
    const double h = std::min<double>(readSize(DialogArg(args, "height"), host->height() * kWebDefaultShare, false),
                                      host->height());
    QWidget* panel = nullptr;
    auto* overlay = static_cast<DialogOverlay*>(makeOverlay(host, QSize(int(w), int(h)), &panel));
    overlay->bridge = std::make_unique<WebPageDelegateBridge>();
    QPointer<CustomDialog> self(this);
    // A page that asks to be dismissed closes the current dialog just as the close button does.
    overlay->bridge->dismiss = [self] {
        if (self) self->closeCurrent();
    };
    overlay->web = std::make_unique<SimpleWebHandler>(url);
    overlay->web->setDelegate(overlay->bridge.get());
    UIView* container = overlay->web->getContainerView();
    container->setParent(panel);
    container->setGeometry(panel->rect());
    // Changing a widget's parent hides it, so it has to be shown again.
    container->show();
    DialogCloseButton(overlay, panel, [self] {
        if (self) self->webPageCloseTapped();
    });
    overlay->show();
    currentDialogView_ = overlay;
}

void CustomDialog::showWebImage(const Json::Value& args)
{
    QWidget* host = superView_;
    const double w = std::min<double>(readSize(DialogArg(args, "width"), kImageDefaultWidth, false), host->width());
    const double h = std::min<double>(readSize(DialogArg(args, "height"), kImageDefaultHeight, false), host->height());
    QWidget* panel = nullptr;
    auto* overlay = static_cast<DialogOverlay*>(makeOverlay(host, QSize(int(w), int(h)), &panel));
    overlay->jumpUrl = DialogText(args, "jump_url");
    const Json::Value& ot = DialogArg(args, "open_type");
    // Only a JSON number counts: 2 gives 2, while "2", true and a missing value give 0.
    overlay->openType = ot.isNumeric() && !ot.isBool() ? static_cast<int64_t>(ot.asDouble()) : 0;
    auto* p = static_cast<UIView*>(panel);
    p->layer()->setCornerRadius(8);
    p->setBackgroundColor(QColor(41, 41, 41));
    auto* image = new WebImageView(panel);
    image->setObjectName("customDialogImage");
    // The image starts below a strip at the top of the panel. In a panel lower than that strip its
    // height becomes 0 instead of negative.
    image->setGeometry(0, kImageTopGap, panel->width(), std::max(0, panel->height() - kImageTopGap));
    image->loadUrl(DialogText(args, "url"), false, std::optional<QImage>(), nullptr);
    QPointer<CustomDialog> self(this);
    // Without a jump address the image gets neither the hand cursor nor a tap action, and only the
    // close button responds.
    if (!overlay->jumpUrl.empty()) {
        image->setCursor(Qt::PointingHandCursor);
        (new UITapGestureRecognizer([self](UIGestureRecognizer*) {
            if (self) self->webImageContentTapped();
        }))->addToView(image);
    }
    DialogCloseButton(overlay, panel, [self] {
        if (self) self->webImageCloseTapped();
    });
    overlay->show();
    currentDialogView_ = overlay;
}

void CustomDialog::showWebAdv(const Json::Value& args)
{
    QWidget* host = superView_;
    // Image pixels, shown at twice the density.
    const double w = std::min<double>(readSize(DialogArg(args, "width"), kAdvDefaultWidth, true) / 2, host->width());
    const double h = std::min<double>(readSize(DialogArg(args, "height"), kAdvDefaultHeight, true) / 2, host->height());
    QWidget* panel = nullptr;
    auto* overlay = static_cast<DialogOverlay*>(makeOverlay(host, QSize(int(w), int(h)), &panel));
    overlay->advId = DialogArg(args, "id");
    // Stays hidden while the image loads. The dialog already counts as showing in that time, so
    // later requests wait behind it.
    overlay->hide();
    static_cast<UIView*>(panel)->layer()->setCornerRadius(8);
    auto* image = new WebImageView(panel);
    image->setObjectName("customDialogAdvImage");
    image->setGeometry(panel->rect());
    image->setCursor(Qt::PointingHandCursor);
    QPointer<CustomDialog> self(this);
    QPointer<QWidget> shownOverlay(overlay);
    (new UITapGestureRecognizer([self](UIGestureRecognizer*) {
        if (self) self->webAdvImageTapped();
    }))->addToView(image);
    DialogCloseButton(overlay, panel, [self] {
        if (self) self->webAdvCloseTapped();
    });
    // Set before the load starts, so that closeCurrent() and clearQueue() can reach the overlay
    // while it is still hidden.
    currentDialogView_ = overlay;
    // Shown once the load has ended, whether or not it succeeded.
    image->loadUrl(DialogText(args, "url"), false, std::optional<QImage>(), [shownOverlay] {
        // The dialog may have been closed during the load. An overlay without a parent is left
        // alone, because show() would open it as a separate window.
        if (shownOverlay && shownOverlay->parentWidget()) shownOverlay->show();
    });
}

void CustomDialog::webPageCloseTapped() { closeCurrent(); }
void CustomDialog::webImageCloseTapped() { closeCurrent(); }
void CustomDialog::webAdvCloseTapped() { closeCurrent(); }

void CustomDialog::webImageContentTapped()
{
    auto* overlay = dynamic_cast<DialogOverlay*>(currentDialogView_.data());
    if (!overlay) return;
    // Both values are copied first, since the overlay may not outlive the close. The link is
    // opened after the close, when the dialog is no longer current.
    const std::string link = overlay->jumpUrl;
    const int64_t openType = overlay->openType;
    closeCurrent();
    if (!link.empty()) RuzWebPageRouter::shared()->openMqttJumpURL(link, openType);
}

void CustomDialog::webAdvImageTapped()
{
    auto* overlay = dynamic_cast<DialogOverlay*>(currentDialogView_.data());
    if (!overlay) return;
    const Json::Value id = overlay->advId;
    // The delegate hears of the tap while the overlay is still current, and the close follows. If
    // the delegate has closed the dialog itself, closeCurrent() finds none and does nothing.
    if (CustomDialogDelegate* d = delegate()) d->customDialog(overlay, id);
    closeCurrent();
}

void CustomDialog::openInset(const Json::Value& args, QRect frame)
{
    const Json::Value& u = DialogArg(args, "url");
    if (!u.isString()) return;
    const QUrl url(QString::fromStdString(u.asString()), QUrl::StrictMode);
    if (u.asString().empty() || !DialogIsWebPage(url)) return;
    const Json::Value& nb = DialogArg(args, "needback");
    // As text only "1" asks for the back label, so "true" does not. A number counts when it is not
    // 0, and a boolean counts as itself.
    const bool needsBack = nb.isString() ? nb.asString() == "1"
                                         : (nb.isNumeric() || nb.isBool()) ? nb.asDouble() != 0 : false;

    // An inset that is still attached is reused: it loads the new address and keeps its place, and
    // the frame passed in is not applied.
    if (insetHtml5WebHandler_ && insetHolder_ && insetHolder_->parentWidget()) {
        insetHtml5WebHandler_->reloadWebUrl(url);
        applyNeedsBack(needsBack);
        return;
    }
    // A handler whose holder is gone or detached is cleared away quietly; the delegate gets no
    // close message, as a new inset takes its place.
    if (insetHtml5WebHandler_) closeInset(false);
    auto bridge = std::make_shared<InsetHtml5DelegateBridge>();
    QPointer<CustomDialog> self(this);
    bridge->dismiss = [self] {
        if (self) self->closeInset(true);
    };
    auto handler = std::make_unique<SimpleWebHandler>(url);
    handler->setDelegate(bridge.get());
    handler->tempSource = bridge;  // the handler keeps its bridge alive
    auto* holder = new UIView(QRectF(frame), superView_);
    holder->setObjectName("customDialogInset");
    holder->setBackgroundColor(QColor(31, 31, 31));
    UIView* container = handler->getContainerView();
    container->setParent(holder);
    container->setGeometry(holder->rect());
    container->show();
    if (QWebEngineView* web = handler->getWebView()) {
        // With a transparent page background the holder's dark colour shows through where the page
        // paints none of its own.
        if (web->page()) web->page()->setBackgroundColor(Qt::transparent);
    }
    // Both members must be set before applyNeedsBack(), which hangs the label on the holder and
    // marks the handler's web view.
    insetHtml5WebHandler_ = std::move(handler);
    insetHolder_ = holder;
    holder->show();
    holder->raise();
    applyNeedsBack(needsBack);
    isInsetHtml5Showing_ = true;
}

void CustomDialog::applyNeedsBack(bool needsBack)
{
    // The old label goes first, so a reused inset ends up with one label at most, or with none
    // when the new page needs no way back.
    if (insetBackLabel_) {
        insetBackLabel_->removeFromSuperview();
        insetBackLabel_ = nullptr;
    }
    if (!insetHtml5WebHandler_) return;
    // onTabSwitch() reads this tag to decide whether the inset closes with the tab.
    if (QWebEngineView* web = insetHtml5WebHandler_->getWebView()) web->setProperty("tag", needsBack ? kInsetBackTag : 0);
    if (!needsBack) return;
    auto* back = new UILabel(insetHolder_);
    back->setObjectName("insetBackLabel");
    back->setTextColor(QColor::fromRgbF(1, 1, 1, 0.4f));
    // Opaque, in the page's background colour: the engine's surface is drawn
    // over every see-through pixel above it.
    back->setBackgroundColor(QColor(31, 31, 31));
    back->setFont(UIFont::systemFontOfSize(13));
    back->setTextAlignment(Qt::AlignCenter);
    back->setText(NSLocalizedString("BACK_TO_PREVIOUS"));
    back->sizeToFit();
    // The fitted text width gets 12 more pixels, so a text 80 wide makes a label of 92. The height
    // is fixed at 28.
    back->setGeometry(16, 4, back->width() + 12, 28);
    back->setCursor(Qt::PointingHandCursor);
    QPointer<CustomDialog> self(this);
    (new UITapGestureRecognizer([self](UIGestureRecognizer*) {
        if (self) self->insetHtml5BackTapped();
    }))->addToView(back);
    back->show();
    back->raise();
    insetBackLabel_ = back;
    // The engine adds its drawing surface as the page loads: the label stays above it.
    QPointer<UILabel> label(back);
    // The label is the connection's context object, so the connection ends with it and reloads do
    // not pile up handlers for old labels.
    connect(insetHtml5WebHandler_.get(), &SimpleWebHandler::loadEventHandled, back, [label](int) {
        if (label) label->raise();
    });
}

void CustomDialog::insetHtml5BackTapped() { closeInset(true); }

void CustomDialog::closeInset(bool tellDelegate)
{
    // Makes a repeated call harmless: after the first close there is no handler left and the
    // delegate is not told twice.
    if (!insetHtml5WebHandler_) return;
    // Kept apart from insetHolder_, which is cleared below, because the delegate receives this
    // view at the end. If it has been deleted by then, the message is left out.
    QPointer<UIView> container = insetHolder_;
    if (container) container->removeFromSuperview();
    insetHolder_ = nullptr;
    // Both go once control is back in the event loop: the delegate may still look at the view.
    insetHtml5WebHandler_.release()->deleteLater();
    insetBackLabel_ = nullptr;
    isInsetHtml5Showing_ = false;
    if (tellDelegate && container)
        if (CustomDialogDelegate* d = delegate()) d->customDialogDidClose(container);
}

void CustomDialog::onTabSwitch()
{
    if (!insetHtml5WebHandler_) return;
    QWebEngineView* web = insetHtml5WebHandler_->getWebView();
    // An inset with a back label belongs to the tab it was opened on and closes when the user
    // leaves.
    if (web && web->property("tag").toInt() == kInsetBackTag) {
        closeInset(true);
        return;
    }
    // An inset without the label outlives the switch. If its holder has lost its parent, it is put
    // back into the host and shown again, since setParent() hides it.
    if (insetHolder_ && !insetHolder_->parentWidget() && superView_) {
        insetHolder_->setParent(superView_);
        insetHolder_->show();
    }
}

// Drops the waiting requests and takes down what is on screen without telling the delegate. The
// overlays do not go through closeDialogView(), so no further processNext() is posted either.
void CustomDialog::clearQueue()
{
    alertQueue_.clear();
    isShowingAlert_ = false;
    closeInset(false);
    if (currentDialogView_ && currentDialogView_->parentWidget()) {
        if (auto* v = qobject_cast<UIView*>(currentDialogView_.data())) v->removeFromSuperview();
        currentDialogView_ = nullptr;
    }
    if (superView_) {
        // Catches overlays that currentDialogView_ does not point at. Only direct children of the
        // host are searched, which is where makeOverlay() puts them.
        for (QWidget* child : superView_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (child->property("tag").toInt() == kOverlayTag)
                if (auto* v = qobject_cast<UIView*>(child)) v->removeFromSuperview();
    }
    DialogLog('I', "queue cleared, current dialog removed");
}
