// The network self-diagnosis window: the service checks step by step the
// provider's web API, the relay server, the P2P forward server and whether
// member addresses clash with local networks, each a run of its "Diagnose"
// action; the list shows the steps so far with a spinner on the running one,
// the head's colour and picture the run's verdict, and a help button leads
// to customer service. A run starts when the window opens and on retry.
#pragma once

#include <QPointer>

#include <memory>
#include <string>
#include <vector>

#include "app/foundation/settings/ruz_configuration_manager.h"
#include "app/network/dump/ruz_dump_cell.h"
#include "app/shell/ruz_new_scene_base_view_controller.h"
#include "app/uikit/ui_button.h"
#include "app/widgets/custom_confirm_button.h"

#include <QVariantAnimation>

class RuzDumpViewController : public RuzNewSceneBaseViewController {
    Q_OBJECT
public:
    static constexpr const char* kIdentifier = "RuzDumpViewController";
    static constexpr int64_t kStepPauseMs = 600;
    static constexpr const char* kSpinnerKey = "xiuxiuxiu_chuachuachua";
    static constexpr const char* kCustomerServiceSetting = "customer_service_url";

    explicit RuzDumpViewController(const Json::Value& userInfo = Json::Value(Json::objectValue),
                                   QObject* parent = nullptr);
    ~RuzDumpViewController() override;

    void loadView() override;
    void viewDidLoad() override;
    void catchNSWindowSuccess() override;

    void dumpClick();
    void helpClick();
    void onConfigurationChanged();

    bool dumping() const { return dumping_; }
    int32_t dumpTpye() const { return dumpTpye_; }
    const std::vector<std::string>& dataSource() const { return dataSource_; }
    const std::vector<QString>& resultStrArray() const { return resultStrArray_; }
    // The rows the list shows now, top to bottom.
    std::vector<RuzDumpCell*> visibleCells() const;
    RuzTurningImageView* currentRoundAnimateView() const { return currentRoundAnimateView_; }

    UIImageView* dumpImageView() const { return dumpImageView_; }
    UILabel* dumpStatusLabel() const { return dumpStatusLabel_; }
    CustomConfirmButton* dumpButton() const { return dumpButton_; }
    UIView* tableview() const { return tableview_; }
    UIButton* helpButton() const { return helpButton_; }
    UILabel* helpLabel() const { return helpLabel_; }
    UIView* headBackground() const { return headBackground_; }
    UIView* contentBackground() const { return contentBackground_; }
    UIView* bottomBackground() const { return bottomBackground_; }
    // Frames of the running picture.
    size_t animationFrameCount() const { return frames_.size(); }
    bool isPictureAnimating() const;

    int numberOfRows() const { return dumpTpye_; }
    void reloadData();
    void tableViewCellForRow(RuzDumpCell* cell, int row);

    void configSubviews();
    void _startDump();
    void _dump();
    void _stopDump();
    void _dumping();
    void _dumpSuccess();
    void _dumpFailure();
    void setCurrentRoundAnimateView(RuzTurningImageView* view);
    void animateWithView(RuzTurningImageView* view);
    void removeAnimateWithView(RuzTurningImageView* view);
    void renewHelpVisibility();

private:
    void stepPassed(int32_t step);
    void stepFailed(int32_t step);
    void finishFailed(const char* statusKey, int32_t step);
    void setHeadColor(const QColor& color);

    bool dumping_ = false;
    int32_t dumpTpye_ = 1;
    int32_t stepsTotal_ = 1;
    // A new run makes the answers of an earlier one stale.
    uint64_t run_ = 0;
    QPointer<UIImageView> dumpImageView_;
    QPointer<UILabel> dumpStatusLabel_;
    QPointer<CustomConfirmButton> dumpButton_;
    QPointer<UIView> tableview_;
    QPointer<UIButton> helpButton_;
    QPointer<UILabel> helpLabel_;
    QPointer<UIView> contentBackground_, bottomBackground_, headBackground_;
    std::vector<std::string> dataSource_;
    std::vector<QString> resultStrArray_;
    QPointer<RuzTurningImageView> currentRoundAnimateView_;
    std::vector<QImage> frames_;
    QPointer<QVariantAnimation> pictureAnimation_;
    std::shared_ptr<RuzConfigurationDelegate> settingsObserver_;
};
