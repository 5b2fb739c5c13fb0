// The private server address panel: the typed address is checked (one
// second after the submission, over HTTPS only, certificate checks on) and
// stored only when a server of the service answers there; an empty entry
// removes a stored address.
#pragma once

#include <QPointer>
#include <QLabel>
#include <QLineEdit>
#include <QVariantAnimation>

#include <functional>
#include <string>

#include "app/shell/base_view_controller.h"
#include "app/widgets/ruz_input_view.h"

class UIButton;
class UIImageView;
class UIView;

class RuzPrivateAdressSettingViewController : public RuzBaseViewController {
    Q_OBJECT
public:
    using Handle = std::function<void(bool stored, const std::string& address)>;
    enum Status : unsigned { kInput = 0, kChecking = 1, kSuccess = 2, kFailure = 3 };
    static constexpr int kCheckDelayMs = 1000;
    static constexpr const char* kSpinKey = "xiuxiuxiu_chuachuachua";

    explicit RuzPrivateAdressSettingViewController(QObject* parent = nullptr);
    explicit RuzPrivateAdressSettingViewController(Handle handle, QObject* parent = nullptr);
    ~RuzPrivateAdressSettingViewController() override;

    void viewDidLoad() override;
    unsigned settingStatus() const { return status_; }
    void setSettingStatus(unsigned status);
    const std::string& private_adress() const { return address_; }
    void setPrivate_adress(const std::string& address);
    void queryPrivateLocalCheck(const std::string& typed);

    void inputAdressConfirmButtonClick();
    void inputAdressCancelButtonClick();
    void resultButtonClick();

    QLineEdit* inputAdressTextField() const { return field_; }
    QLabel* inputErrorLabel() const { return error_; }
    QLabel* resultLabel() const { return resultLabel_; }
    QString resultImageName() const { return resultImageName_; }
    QWidget* contentBackground() const { return content_; }
    QVariantAnimation* spin() const { return spin_; }
    RuzInputBackgroundView* inputAdressTFBG() const { return fieldBg_; }
    // The text the result view shows for a failure (certificate, generic).
    QString failureText() const { return failureText_; }

private:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void close();
    void showFieldError(const char* key);

    Handle handle_;
    unsigned status_ = kInput;
    std::string address_;
    QString failureText_;
    QString resultImageName_;
    QPointer<QWidget> content_;
    QPointer<QWidget> inputView_, loadingView_, resultView_;
    QPointer<QLineEdit> field_;
    QPointer<RuzInputBackgroundView> fieldBg_;
    QPointer<QLabel> error_, resultLabel_;
    QPointer<UIImageView> roundImg_, resultImage_;
    QPointer<UIButton> confirm_, cancel_, resultButton_;
    QPointer<QVariantAnimation> spin_;
    int generation_ = 0;
    // Compared only (events may come while the widgets are being destroyed).
    const QObject* fieldObject_ = nullptr;
    const QObject* viewObject_ = nullptr;
};
