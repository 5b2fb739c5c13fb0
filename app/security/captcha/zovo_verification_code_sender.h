// Sends a six-digit code by SMS or voice call to a mainland mobile number,
// behind the captcha: one call checks the number, runs the captcha in a view
// that is not on screen (on the card when that attempt fails), sends the
// code request with the captcha's token, and reports through an optional
// countdown button, a loading callback and a completion. One run at a time:
// a new run ends the last one without its completion. Main thread only.
#pragma once

#include <json/value.h>

#include <QObject>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <string>

#include "app/api/zovo_base_api.h"
#include "app/security/captcha/zovo_slider_webview_v2.h"

class ZovoCountdownButton;
class ZovoSliderVerificationAlert;

using ZovoCodeLoadingCallback = std::function<void(bool busy)>;
// (success, the captcha token or null, the error message or empty).
using ZovoCodeCompletion = std::function<void(bool success, const Json::Value& result, const std::string& message)>;

class ZovoVerificationCodeSenderInternal : public QObject, public ZovoSliderVerificationV2Delegate {
    Q_OBJECT
public:
    std::string mobile;
    std::string planAlias;
    int64_t brandId = 0;
    bool isVoice = false;
    QPointer<ZovoCountdownButton> countdownButton;
    ZovoCodeLoadingCallback loadingCallback;
    ZovoCodeCompletion completion;

    // Made on first use (the view with this as its delegate, the card with the view).
    ZovoSliderCaptchaView* sliderWebviewV2();
    ZovoSliderVerificationAlert* sliderVerificationAlert();
    bool hasSliderWebview() const { return view_ != nullptr; }
    bool hasAlert() const { return alert_ != nullptr; }

    void start();
    void cleanup();
    // Each run's number; callbacks of an earlier run find it changed.
    uint64_t run() const { return run_; }

    void aliyunCaptchaVerificationDidSuccess(const std::string& token) override;
    void aliyunCaptchaVerificationDidFail() override;
    void aliyunCaptchaVerificationDidTimeout() override;

private:
    void loading(bool busy);
    void finish(bool success, const Json::Value& result, const std::string& message);
    void cardClosed();
    QPointer<ZovoSliderCaptchaView> view_;
    QPointer<ZovoSliderVerificationAlert> alert_;
    uint64_t run_ = 0;
};

class ZovoVerificationCodeSender {
public:
    using ViewFactory = std::function<ZovoSliderCaptchaView*()>;
    using CodeRequest = std::function<void(const std::string& target, const std::string& planAlias, int64_t brandId,
                                           bool isVoice, const std::string& token, ApiSuccessBlock ok,
                                           ApiFailureBlock failed)>;

    static void sendVerificationCodeWithMobile(const std::string& mobile, const std::string& planAlias,
                                               int64_t brandId, bool isVoice, ZovoCountdownButton* countdownButton,
                                               ZovoCodeLoadingCallback loadingCallback, ZovoCodeCompletion completion);
    static void cleanupSharedInstance();
    static ZovoVerificationCodeSenderInternal* sharedInternal();

    // A mainland mobile number: "1", then 3 to 9, then nine more ASCII digits.
    static bool isValidMobile(const std::string& mobile);
    // Localised text of a key of the table "SliderVerification".
    static std::string sliderText(const std::string& key);

    // Tests: the captcha view made for a run, and the code request (null:
    // the real ones).
    static void setViewFactoryForTesting(ViewFactory factory);
    static void setCodeRequestForTesting(CodeRequest request);
    static ViewFactory& viewFactory();
    static CodeRequest& codeRequest();
};
