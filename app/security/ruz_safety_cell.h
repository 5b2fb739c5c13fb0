// One login device of the account-safety page: its kind, name, this
// computer's mark, last login time, address with its place, and the button
// that opens the device's login history.
#pragma once

#include <QPointer>
#include <QWidget>

#include <string>

#include "app/api/models/account_models.h"

class UIButton;
class UIImageView;
class UILabel;

class RuzSafetyCellDelegate {
public:
    virtual ~RuzSafetyCellDelegate() = default;
    virtual void buttonClick(const RuzDeviceModel& model) = 0;
};

class RuzSafetyCell : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* kReuseIdentifier = "RuzSafetyCell";
    static constexpr int kHeight = 28;

    explicit RuzSafetyCell(QWidget* parent = nullptr);

    // This computer's device UUID (the local mark), then the model.
    void setLocalDeviceUUID(const std::string& uuid) { localUUID_ = uuid; }
    void setModel(const RuzDeviceModel& model);
    const RuzDeviceModel& model() const { return model_; }
    RuzSafetyCellDelegate* delegate = nullptr;

    // "ios" and "android" are phones ("devtype1"), anything else a computer ("devtype0").
    static QString deviceTypeImageName(const std::string& platform);
    // "<ip>（<location>）", or the bare address without a location.
    static QString addressText(const RuzDeviceModel& model);

    void bindButtonButtonClick();

    UIImageView* devTypeImg = nullptr;
    UILabel* deviceName = nullptr;
    UIImageView* localImg = nullptr;
    UIImageView* local2Img = nullptr;
    UILabel* lastTimeLabel = nullptr;
    UILabel* ipLabel = nullptr;
    UIButton* bindButton = nullptr;
    QString devTypeImageName;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void layout();
    RuzDeviceModel model_;
    std::string localUUID_;
};
