/*
 * Gets a captcha token and then requests a verification code for a mobile number, one run at a
 * time. sendVerificationCodeWithMobile ends the previous run on the shared object, stores the new
 * arguments there and starts; the captcha view's delegate calls move the run on. A passed check
 * sends the request, a timeout ends the run, and a failed check shows the card and leaves the run
 * open. run_ changes with each start and cleanup, so late answers from an earlier run are ignored.
 * finish cleans up and then calls the completion.
 */
#include "app/security/captcha/zovo_verification_code_sender.h"

#include "app/api/zovo_verification_api.h"
#include "app/foundation/platform/bundle.h"
#include "app/foundation/runtime/dispatch.h"
#include "app/security/captcha/zovo_slider_verification_alert.h"
#include "app/widgets/countdown_button.h"

ZovoVerificationCodeSender::ViewFactory& ZovoVerificationCodeSender::viewFactory()
{
    // Empty until set; sliderWebviewV2 then creates the real web view.
    static ViewFactory factory;
    return factory;
}

ZovoVerificationCodeSender::CodeRequest& ZovoVerificationCodeSender::codeRequest()
{
    // Empty until set; the web API's own call is used then.
    static CodeRequest request;
    return request;
}

void ZovoVerificationCodeSender::setViewFactoryForTesting(ViewFactory factory) { viewFactory() = std::move(factory); }

void ZovoVerificationCodeSender::setCodeRequestForTesting(CodeRequest request) { codeRequest() = std::move(request); }

ZovoVerificationCodeSenderInternal* ZovoVerificationCodeSender::sharedInternal()
{
    // Lives as long as the program; its views go with each cleanup.
    static ZovoVerificationCodeSenderInternal* shared = new ZovoVerificationCodeSenderInternal;
    return shared;
}

std::string ZovoVerificationCodeSender::sliderText(const std::string& key)
{
    auto b = Bundle::Current();
    return b ? b->LocalizedString(key, "", "SliderVerification") : key;
}

// Takes eleven ASCII digits, '1' first and '3' to '9' second: a number that begins with 12, or has
// a country code in front, is refused.
bool ZovoVerificationCodeSender::isValidMobile(const std::string& m)
{
    // Bytes, not a regular expression's "\d", which takes other scripts' digits too.
    if (m.size() != 11 || m[0] != '1' || m[1] < '3' || m[1] > '9') return false;
    for (char c : m)
        if (c < '0' || c > '9') return false;
    return true;
}

void ZovoVerificationCodeSender::cleanupSharedInstance() { sharedInternal()->cleanup(); }

void ZovoVerificationCodeSender::sendVerificationCodeWithMobile(const std::string& mobile, const std::string& planAlias,
                                                                int64_t brandId, bool isVoice,
                                                                ZovoCountdownButton* countdownButton,
                                                                ZovoCodeLoadingCallback loadingCallback,
                                                                ZovoCodeCompletion completion)
{
    ZovoVerificationCodeSenderInternal* s = sharedInternal();
    // Must come before the assignments, since it clears the callbacks and the button. The
    // completion of a run cut off here is not called.
    s->cleanup();
    s->mobile = mobile;
    s->planAlias = planAlias;
    s->brandId = brandId;
    s->isVoice = isVoice;
    s->countdownButton = countdownButton;
    s->loadingCallback = std::move(loadingCallback);
    s->completion = std::move(completion);
    s->start();
}

ZovoSliderCaptchaView* ZovoVerificationCodeSenderInternal::sliderWebviewV2()
{
    if (!view_) {
        auto& factory = ZovoVerificationCodeSender::viewFactory();
        // Created without a parent; the card adopts the view when it is first shown.
        view_ = factory ? factory() : new ZovoSliderWebviewV2;
        view_->setDelegate(this);
    }
    return view_;
}

ZovoSliderVerificationAlert* ZovoVerificationCodeSenderInternal::sliderVerificationAlert()
{
    if (!alert_) {
        alert_ = new ZovoSliderVerificationAlert(sliderWebviewV2());
        QPointer<ZovoVerificationCodeSenderInternal> self(this);
        const uint64_t run = run_;
        alert_->onClose = [self, run] {
            if (self && self->run_ == run) self->cardClosed();
        };
    }
    return alert_;
}

void ZovoVerificationCodeSenderInternal::start()
{
    ++run_;
    if (!ZovoVerificationCodeSender::isValidMobile(mobile)) {
        // Completes before start returns, with the button and the loading state untouched.
        finish(false, Json::Value(), ZovoVerificationCodeSender::sliderText("SLIDER_VERIFICATION_MOBILE_INVALID"));
        return;
    }
    if (countdownButton) countdownButton->startSending();
    loading(true);
    // Comes last because it can report a failure before it returns; that failure then undoes the
    // sending and loading states set above.
    sliderWebviewV2()->startVerification();
}

void ZovoVerificationCodeSenderInternal::cleanup()
{
    // Every callback of the run that ends here finds a new run number.
    ++run_;
    // The callbacks and the delegate go first, so nothing taken down below can report into the
    // ended run.
    loadingCallback = nullptr;
    completion = nullptr;
    if (view_) view_->setDelegate(nullptr);
    if (alert_) {
        alert_->onClose = nullptr;
        alert_->hide();
        // Released once its hiding has run.
        QPointer<ZovoSliderVerificationAlert> gone(alert_);
        // 300 + 100 = 400 ms outlasts the fade, whose steps need the object; deleting it now would
        // cut the fade short.
        MainQueue::After(ZovoSliderVerificationAlert::kAnimationMs + 100, [gone] {
            if (gone) delete gone.data();
        });
        alert_ = nullptr;
    }
    if (view_) {
        view_->clearTimeoutTimer();
        // Deleted later because cleanup can run inside one of the view's own delegate calls.
        view_->deleteLater();
        view_ = nullptr;
    }
    countdownButton = nullptr;
}

void ZovoVerificationCodeSenderInternal::loading(bool busy)
{
    if (loadingCallback) loadingCallback(busy);
}

void ZovoVerificationCodeSenderInternal::finish(bool success, const Json::Value& result, const std::string& message)
{
    // Copied because cleanup clears the member, and called last because it may start a new send,
    // whose state a later cleanup would wipe.
    ZovoCodeCompletion done = completion;
    cleanup();
    if (done) done(success, result, message);
}

void ZovoVerificationCodeSenderInternal::aliyunCaptchaVerificationDidSuccess(const std::string& token)
{
    if (token.empty()) {
        aliyunCaptchaVerificationDidFail();
        return;
    }
    // Needed again after a retry on the card, as the failure before it had turned loading off.
    loading(true);
    auto& custom = ZovoVerificationCodeSender::codeRequest();
    auto request = custom ? custom : ZovoVerificationCodeSender::CodeRequest(&ZovoVerificationApi::sendVerificationCodeV3WithTarget);
    QPointer<ZovoVerificationCodeSenderInternal> self(this);
    const uint64_t run = run_;
    request(
        mobile, planAlias, brandId, isVoice, token,
        [self, run, token](const Json::Value&) {
            if (!self || self->run_ != run) return;
            // Loading and the button are settled before finish, whose cleanup drops the callback
            // and the button pointer.
            self->loading(false);
            if (self->countdownButton) self->countdownButton->startCountdown();
            // The result given to the completion is the captcha token, not the server's answer.
            self->finish(true, Json::Value(token), "");
        },
        [self, run](const Json::Value&, int64_t, const std::string& message) {
            if (!self || self->run_ != run) return;
            self->loading(false);
            if (self->countdownButton) self->countdownButton->resetButton();
            self->finish(false, Json::Value(), message);
        });
}

// Does not call the completion: the card shows the same view for another try, and the run ends
// with a later outcome or when the card is closed.
void ZovoVerificationCodeSenderInternal::aliyunCaptchaVerificationDidFail()
{
    loading(false);
    if (countdownButton) countdownButton->resetButton();
    sliderVerificationAlert()->show();
}

// Unlike a failed check, a timeout ends the run and does not offer the card.
void ZovoVerificationCodeSenderInternal::aliyunCaptchaVerificationDidTimeout()
{
    loading(false);
    if (countdownButton) countdownButton->resetButton();
    finish(false, Json::Value(), ZovoVerificationCodeSender::sliderText("SLIDER_VERIFICATION_ERROR_CAPTCHA_TIMEOUT"));
}

void ZovoVerificationCodeSenderInternal::cardClosed()
{
    // Closing the card ends the run: nothing else ever would.
    loading(false);
    if (countdownButton) countdownButton->resetButton();
    finish(false, Json::Value(), ZovoVerificationCodeSender::sliderText("SLIDER_VERIFICATION_CANCELLED"));
}
