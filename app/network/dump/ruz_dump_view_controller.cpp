/*
 * Runs a self-diagnosis step by step and shows its progress in a window with a coloured head, a
 * list of steps and a repeat button. _startDump resets the state and _dump asks the services for
 * one check, whose answer goes to stepPassed or stepFailed. A pass continues with the next step
 * after a pause, and the first failure ends the run. The run number run_ ties each answer to the
 * run that asked for it. dumpTpye_ is the current step counted from 1, while rows, resultStrArray_
 * and the service's check numbers count from 0.
 */
#include "app/network/dump/ruz_dump_view_controller.h"

#include <QFontMetrics>
#include <QVariantAnimation>

#include "app/foundation/logger/ruz_log_manager.h"
#include "app/foundation/runtime/dispatch.h"
#include "app/network/network_screen_services.h"
#include "app/shell/neighbours/login_neighbours.h"
#include "app/shell/neighbours/messaging_neighbours.h"
#include "app/uikit/ns_localized.h"
#include "app/uikit/ui_font.h"
#include "app/widgets/theme/ui_image.h"

namespace {

constexpr int kDumpWidth = 600;
constexpr int kDumpHeight = 425;
constexpr int kHeadHeight = 136;
constexpr int kBottomHeight = 64;
constexpr const char* kNavScreen = "导航栏";
// An upper bound on the picture names tried, not the number of frames that must exist.
constexpr int kFrameLimit = 60;

// The two arrays run in parallel: index i is row i and step i + 1. A new step needs an entry in
// both, and the literal 4s in this code must follow.
const char* const kStepKeys[] = {"CHECK_API", "CHECK_VPN", "CHECK_HOST", "CHECK_IP"};
const char* const kWaitingKeys[] = {"CHECK_API_ING", "CHECK_VPN_ING", "CHECK_HOST_ING", "CHECK_IP_ING"};

QColor DumpGrey() { return QColor::fromRgbF(0.12, 0.12, 0.12); }
QColor DumpWhite(qreal a) { return QColor::fromRgbF(1, 1, 1, a); }

// Renews the window's help visibility on each settings change; the window
// holds it, the settings manager holds it weakly.
class DumpSettingsObserver final : public RuzConfigurationDelegate {
public:
    explicit DumpSettingsObserver(RuzDumpViewController* window) : window_(window) {}
    void onConfigurationChanged(const std::shared_ptr<RuzConfigurationModel>&) override
    {
        if (window_) window_->onConfigurationChanged();
    }

private:
    // Weak, since the window owns the observer and a settings change may arrive when the window is
    // gone.
    QPointer<RuzDumpViewController> window_;
};

}  // namespace

RuzDumpViewController::RuzDumpViewController(const Json::Value& userInfo, QObject* parent)
    : RuzNewSceneBaseViewController(userInfo, parent)
{
}

RuzDumpViewController::~RuzDumpViewController() = default;

void RuzDumpViewController::loadView()
{
    auto* v = new UIView;
    v->setObjectName(kIdentifier);
    v->resize(kDumpWidth, kDumpHeight);
    setView(v);
}

void RuzDumpViewController::viewDidLoad()
{
    RuzNewSceneBaseViewController::viewDidLoad();
    configSubviews();
    // Registered after configSubviews, because a change touches helpButton_ and helpLabel_, which
    // do not exist before it.
    settingsObserver_ = std::make_shared<DumpSettingsObserver>(this);
    RuzConfigurationManager::addObserver(settingsObserver_);
}

void RuzDumpViewController::catchNSWindowSuccess()
{
    RuzNewSceneBaseViewController::catchNSWindowSuccess();
    deskBridge()->hiddenWindowButton(kDeskButtonZoom);
    deskBridge()->hiddenWindowButton(kDeskButtonMinimise);
    deskBridge()->alertLocate(kDeskLocateCentre);
}

// Builds head, list and bottom bar from top to bottom, loads the frames and then starts the first
// run. The start has to come last, since it uses the picture, the list and both buttons.
void RuzDumpViewController::configSubviews()
{
    auto* root = static_cast<UIView*>(view());
    root->setBackgroundColor(DumpGrey());

    headBackground_ = new UIView(QRectF(0, 0, kDumpWidth, kHeadHeight), root);
    headBackground_->setObjectName("headBackground");
    dumpImageView_ = new UIImageView(headBackground_);
    dumpImageView_->setObjectName("dumpImageView");
    dumpImageView_->setContentMode(UIViewContentMode::kScaleAspectFit);
    dumpImageView_->setGeometry((kDumpWidth - 72) / 2, 16, 72, 72);
    dumpStatusLabel_ = new UILabel(QRectF(24, 96, kDumpWidth - 48, 24), headBackground_);
    dumpStatusLabel_->setObjectName("dumpStatusLabel");
    dumpStatusLabel_->setFont(UIFont::systemFontOfSize(15));
    dumpStatusLabel_->setTextAlignment(Qt::AlignHCenter);
    // Near-white: the head behind it is a bright blue.
    dumpStatusLabel_->setTextColor(DumpWhite(0.9));
    dumpStatusLabel_->setText(NSLocalizedString("DUMPING2"));

    // The middle part gets 425 - 136 - 64 = 225 pixels, just enough for four rows of 56, which
    // take 224. There is no scrolling, so a fifth row would not fit.
    contentBackground_ = new UIView(QRectF(0, kHeadHeight, kDumpWidth, kDumpHeight - kHeadHeight - kBottomHeight),
                                    root);
    contentBackground_->setObjectName("contentBackground");
    contentBackground_->setBackgroundColor(DumpGrey());
    tableview_ = new UIView(QRectF(0, 0, kDumpWidth, contentBackground_->height()), contentBackground_);
    tableview_->setObjectName("tableview");
    tableview_->setBackgroundColor(DumpGrey());

    bottomBackground_ = new UIView(QRectF(0, kDumpHeight - kBottomHeight, kDumpWidth, kBottomHeight), root);
    bottomBackground_->setObjectName("bottomBackground");
    bottomBackground_->setBackgroundColor(DumpGrey());
    helpLabel_ = new UILabel(QRectF(24, 20, 170, 24), bottomBackground_);
    helpLabel_->setObjectName("helpLabel");
    helpLabel_->setFont(UIFont::systemFontOfSize(13));
    helpLabel_->setTextColor(DumpWhite(0.3));
    helpLabel_->setText(NSLocalizedString("DUMP_QUESTION"));
    // One extra pixel keeps rounding from cutting the text, and the limit of 260 keeps a long
    // translation from pushing the button too far. A question 149 wide gives 150, and the button
    // starts at 24 + 150 + 6 = 180.
    const qreal questionWidth = std::min<qreal>(helpLabel_->singleLineWidth() + 1, 260);
    helpLabel_->setGeometry(24, 20, int(questionWidth), 24);
    helpButton_ = new UIButton(QRectF(24 + questionWidth + 6, 20, 140, 24), bottomBackground_);
    helpButton_->setObjectName("helpButton");
    helpButton_->setFont(UIFont::systemFontOfSize(13));
    helpButton_->setTitle(NSLocalizedString("CONNECT_SERVICE"));
    helpButton_->setTitleColor(QColor(55, 115, 245));
    // The first width of 140 was provisional. The title can be measured once font and text are
    // set.
    const int helpWidth = QFontMetrics(helpButton_->font()).horizontalAdvance(helpButton_->currentTitle()) + 8;
    helpButton_->setGeometry(int(24 + questionWidth + 6), 20, helpWidth, 24);
    // One weak pointer, copied into both click handlers, so neither runs on a destroyed window.
    QPointer<RuzDumpViewController> self(this);
    helpButton_->addTarget([self](UIButton*) {
        if (self) self->helpClick();
    });
    dumpButton_ = new CustomConfirmButton(QRectF(kDumpWidth - 24 - 140, 14, 140, 36), bottomBackground_);
    dumpButton_->setObjectName("dumpButton");
    dumpButton_->setTitle(NSLocalizedString("DUMP_REPEAT"));
    dumpButton_->setTitle(NSLocalizedString("DUMPING"), UIControlStateDisabled);
    dumpButton_->addTarget([self](UIButton*) {
        if (self) self->dumpClick();
    });

    dataSource_ = {kStepKeys[0], kStepKeys[1], kStepKeys[2], kStepKeys[3]};
    // The running picture: the frames that exist, in order.
    frames_.clear();
    for (int i = 0; i < kFrameLimit; ++i) {
        // The number is not padded: i = 0 gives "dumpAnimate_0000" and i = 10 gives
        // "dumpAnimate_00010". Names without a picture are skipped.
        QImage frame = UIImage::imageNamed(QString("dumpAnimate_000%1").arg(i), QSizeF(72, 72), 2);
        if (!frame.isNull()) frames_.push_back(frame);
    }
    _startDump();
    renewHelpVisibility();
}

bool RuzDumpViewController::isPictureAnimating() const
{
    return pictureAnimation_ && pictureAnimation_->state() == QAbstractAnimation::Running;
}

// Begins a run, both when the window is built and on each repeat. The state must be complete
// before reloadData, which places the spinner from dumping_ and dumpTpye_, and the rows must exist
// before _dump asks for the first check.
void RuzDumpViewController::_startDump()
{
    // Makes the answers and pauses of earlier runs stale, as they carry the old number and are
    // ignored.
    ++run_;
    dumping_ = true;
    // With no frames the picture stays as it is and no animation is made.
    if (!frames_.empty()) {
        dumpImageView_->setImage(frames_.front());
        // Created once and started again for later runs.
        if (!pictureAnimation_) {
            auto* a = new QVariantAnimation(dumpImageView_);
            a->setObjectName("dumpPictureAnimation");
            a->setStartValue(0);
            // The end is one past the last index, so that the last frame gets its full share of
            // the second. With 10 frames the value runs from 0 to 10, and the 10 reached at the
            // very end is clamped to frame 9.
            a->setEndValue(int(frames_.size()));
            a->setDuration(1000);
            a->setLoopCount(-1);
            QPointer<UIImageView> picture(dumpImageView_);
            // The handler works on its own copy of the frames and does not reach into the
            // controller.
            const std::vector<QImage> frames = frames_;
            QObject::connect(a, &QVariantAnimation::valueChanged, dumpImageView_, [picture, frames](const QVariant& v) {
                const int i = std::clamp(v.toInt(), 0, int(frames.size()) - 1);
                if (picture) picture->setImage(frames[size_t(i)]);
            });
            pictureAnimation_ = a;
        }
        pictureAnimation_->start();
    }
    dumpTpye_ = 1;
    dumpButton_->setEnabled(false);
    resultStrArray_.clear();
    // Without this device's member (no member list from the service) only
    // the web API can be checked.
    stepsTotal_ = RuzNetworkScreenServices::shared()->currVpn() ? 4 : 1;
    // This sets the size of resultStrArray_ to the number of steps, which the range checks on step
    // numbers rely on.
    for (int i = 0; i < stepsTotal_; ++i) resultStrArray_.push_back(NSLocalizedString(kWaitingKeys[i]));
    RuzLogManager::Info("[RuzDumpViewController] diagnosis of " + std::to_string(stepsTotal_) + " steps");
    reloadData();
    _dump();
}

// Asks for the check of the current step. The step and run numbers are copied now, because the
// members may have moved on by the time the answer comes.
void RuzDumpViewController::_dump()
{
    _dumping();
    const int32_t step = dumpTpye_;
    const uint64_t run = run_;
    QPointer<RuzDumpViewController> self(this);
    // Held weakly: a window closed meanwhile asks for nothing more.
    RuzNetworkScreenServices::shared()->dumpWithType(
        step - 1,
        [self, step, run](const std::optional<std::string>&) {
            if (self && self->run_ == run) self->stepPassed(step);
        },
        [self, step, run](const std::optional<std::string>&) {
            if (self && self->run_ == run) self->stepFailed(step);
        });
}

void RuzDumpViewController::stepPassed(int32_t step)
{
    // Guards the index below, which is step - 1.
    if (step < 1 || step > int32_t(resultStrArray_.size())) return;
    RuzLogManager::Info("[RuzDumpViewController] step " + std::to_string(step) + " passed");
    resultStrArray_[size_t(step - 1)] = NSLocalizedString("DUMP_UNERROR");
    reloadData();
    QPointer<RuzDumpViewController> self(this);
    const uint64_t run = run_;
    // The pause leaves the result visible before the list moves on. Window and run are tested
    // again afterwards, since either may have changed in the meantime.
    MainQueue::After(kStepPauseMs, [self, step, run] {
        if (!self || self->run_ != run) return;
        // A passed fourth check is not enough: one member with a segment conflict turns the run
        // into a failure and replaces the row's passed text. A run of one step never gets here.
        if (step == 4) {
            for (const VpnMemberRef& m : RuzNetworkScreenServices::shared()->originalMembers()) {
                if (m && m->businessInfo().segmentConflict) {
                    self->finishFailed("DUMP_ERROR_SEGMENTCONFILIC", step);
                    return;
                }
            }
        }
        if (step < self->stepsTotal_) {
            // Set before reloadData, which moves the spinner to the row of this step. After step 2
            // passes, dumpTpye_ is 3, row 2 gets the spinner and _dump asks for check 2.
            self->dumpTpye_ = step + 1;
            self->reloadData();
            self->_dump();
            return;
        }
        // Reached after the last step, which is step 1 when there is no member for this device.
        self->reloadData();
        self->_stopDump();
        self->dumpImageView_->setImage(UIImage::imageNamed("dump_success", QSizeF(72, 72), 2));
        RuzLogManager::Info("[RuzDumpViewController] the run passed: DUMP_FINISH_GOOD");
        self->_dumpSuccess();
        self->dumpStatusLabel_->setText(NSLocalizedString("DUMP_FINISH_GOOD"));
    });
}

void RuzDumpViewController::stepFailed(int32_t step) { finishFailed("DUMP_ERROR", step); }

// The common end for a failed check and for a segment conflict, told apart by statusKey. Steps not
// yet run keep their waiting text.
void RuzDumpViewController::finishFailed(const char* statusKey, int32_t step)
{
    RuzLogManager::Info("[RuzDumpViewController] step " + std::to_string(step) + " failed (" + statusKey +
                        "): DUMP_FINISH_ERROR");
    if (step >= 1 && step <= int32_t(resultStrArray_.size()))
        resultStrArray_[size_t(step - 1)] = NSLocalizedString(statusKey);
    dumpStatusLabel_->setText(NSLocalizedString("DUMP_FINISH_ERROR"));
    reloadData();
    // The picture is set once the run's animation has stopped, so that no
    // later frame covers the verdict.
    _stopDump();
    dumpImageView_->setImage(UIImage::imageNamed("dump_fail", QSizeF(72, 72), 2));
    _dumpFailure();
}

// Returns to the idle state and allows a repeat. The caller sets the final picture afterwards, and
// the head colour comes from _dumpSuccess or _dumpFailure.
void RuzDumpViewController::_stopDump()
{
    dumping_ = false;
    dumpTpye_ = 1;
    if (currentRoundAnimateView_) removeAnimateWithView(currentRoundAnimateView_);
    // Must be cleared. If the next run picked the same spinner, setCurrentRoundAnimateView would
    // take it for running and return without starting it.
    currentRoundAnimateView_ = nullptr;
    if (pictureAnimation_) pictureAnimation_->stop();
    dumpButton_->setEnabled(true);
}

void RuzDumpViewController::setHeadColor(const QColor& color)
{
    headBackground_->setBackgroundColor(color);
    resetNavigationBarUI();
}

// Called by _dump for each step, so help stays disabled until the run has a verdict.
void RuzDumpViewController::_dumping()
{
    setHeadColor(QColor(35, 95, 219));
    helpButton_->setEnabled(false);
}

void RuzDumpViewController::_dumpSuccess()
{
    setHeadColor(QColor(52, 173, 133));
    helpButton_->setEnabled(true);
}

void RuzDumpViewController::_dumpFailure()
{
    setHeadColor(QColor(222, 83, 61));
    helpButton_->setEnabled(true);
}

std::vector<RuzDumpCell*> RuzDumpViewController::visibleCells() const
{
    std::vector<RuzDumpCell*> out;
    if (!tableview_) return out;
    // isHidden tells whether the cell itself was hidden, so rows count even while the window is
    // not yet on screen.
    for (RuzDumpCell* c : tableview_->findChildren<RuzDumpCell*>(QString(), Qt::FindDirectChildrenOnly))
        if (!c->isHidden()) out.push_back(c);
    // Children come in the order the parent holds them, so the position is what gives the row
    // order.
    std::sort(out.begin(), out.end(), [](RuzDumpCell* a, RuzDumpCell* b) { return a->y() < b->y(); });
    return out;
}

// Brings the list in line with the state: it adds missing cells, refills the needed ones and hides
// the rest. It may be called at any point of a run, because a spinner already on the right row
// keeps turning.
void RuzDumpViewController::reloadData()
{
    // Cells are reused by row, as a table's reuse queue would hand them out.
    std::vector<RuzDumpCell*> cells;
    for (RuzDumpCell* c : tableview_->findChildren<RuzDumpCell*>(QString(), Qt::FindDirectChildrenOnly))
        cells.push_back(c);
    // The position must decide which cell is row i, since the rows are filled by index below.
    std::sort(cells.begin(), cells.end(), [](RuzDumpCell* a, RuzDumpCell* b) { return a->y() < b->y(); });
    const int rows = numberOfRows();
    while (int(cells.size()) < rows) {
        auto* c = new RuzDumpCell(tableview_);
        // The count before the new cell is added is its row: the third cell lands at 2 * 56 = 112.
        c->setGeometry(0, int(cells.size()) * RuzDumpCell::kRowHeight, tableview_->width(), RuzDumpCell::kRowHeight);
        cells.push_back(c);
    }
    for (int i = 0; i < int(cells.size()); ++i) {
        if (i < rows) {
            tableViewCellForRow(cells[size_t(i)], i);
            cells[size_t(i)]->show();
        } else {
            // The spinner is let go before its cell is hidden, or its animation would go on
            // unseen. Going from four rows to one leaves three hidden cells for later use.
            if (cells[size_t(i)]->roundImage() == currentRoundAnimateView_) setCurrentRoundAnimateView(nullptr);
            cells[size_t(i)]->hide();
        }
    }
}

void RuzDumpViewController::tableViewCellForRow(RuzDumpCell* cell, int row)
{
    cell->setBackgroundColor(Qt::transparent);
    // The range check keeps a row outside the four steps from reading past the array.
    const char* key = row >= 0 && row < 4 ? kStepKeys[row] : "";
    // By its step, so that a row can be found by name.
    cell->setObjectName(QString(RuzDumpCell::kReuseIdentifier) + "_" + key);
    cell->imageview()->setImage(UIImage::imageNamed(key, QSizeF(24, 24), 2));
    cell->dumpLabel()->setText(NSLocalizedString(key));
    cell->dumpLabel()->setTextColor(DumpWhite(0.8));
    const QString status = row < int(resultStrArray_.size()) ? resultStrArray_[size_t(row)] : QString();
    cell->dumpStatusLabel()->setText(status);
    // The colour is chosen by comparing translated texts, so a result must be stored through
    // NSLocalizedString with one of these keys. Any other text, such as a waiting one, is shown in
    // the pale colour.
    if (status == NSLocalizedString("DUMP_UNERROR")) {
        cell->dumpStatusLabel()->setTextColor(QColor(102, 193, 56));
    } else if (status == NSLocalizedString("DUMP_ERROR") || status == NSLocalizedString("DUMP_ERROR_SEGMENTCONFILIC")) {
        cell->dumpStatusLabel()->setTextColor(QColor(255, 68, 68));
    } else {
        cell->dumpStatusLabel()->setTextColor(DumpWhite(0.4));
    }
    // The row of the current step takes the spinner. When the run moves from row 0 to row 1, row 0
    // is visited first and keeps its spinner, because it is still the current one, and row 1 then
    // takes over and stops it.
    if (dumping_ && row == dumpTpye_ - 1) setCurrentRoundAnimateView(cell->roundImage());
    else if (cell->roundImage() != currentRoundAnimateView_) cell->roundImage()->hide();
}

// Keeps at most one spinner turning: the old one is stopped and hidden before the new one starts.
// Null just stops the old one.
void RuzDumpViewController::setCurrentRoundAnimateView(RuzTurningImageView* view)
{
    if (currentRoundAnimateView_ == view) return;
    if (currentRoundAnimateView_) removeAnimateWithView(currentRoundAnimateView_);
    currentRoundAnimateView_ = view;
    if (view) animateWithView(view);
}

void RuzDumpViewController::animateWithView(RuzTurningImageView* view)
{
    view->show();
    view->startTurning(kSpinnerKey);
}

void RuzDumpViewController::removeAnimateWithView(RuzTurningImageView* view)
{
    view->stopTurning();
    view->hide();
}

void RuzDumpViewController::dumpClick()
{
    RUZAnalyticsManager::shared()->sensorsClickScreen(kNavScreen, "诊断功能_诊断_重新诊断", "");
    // The label still shows the last verdict, and _startDump does not touch it.
    dumpStatusLabel_->setText(NSLocalizedString("DUMPING2"));
    _startDump();
}

void RuzDumpViewController::helpClick()
{
    RUZAnalyticsManager::shared()->sensorsClickScreen(kNavScreen, "诊断功能_诊断_联系客服", "");
    const std::string url = RuzNetworkScreenServices::shared()->providerSetting(kCustomerServiceSetting, "");
    // Only a secure address opens outside.
    if (url.rfind("https://", 0) == 0) RuzWebPageRouter::shared()->openInExternalBrowser(url);
}

// Called by DumpSettingsObserver when the settings change.
void RuzDumpViewController::onConfigurationChanged() { renewHelpVisibility(); }

void RuzDumpViewController::renewHelpVisibility()
{
    auto services = RuzNetworkScreenServices::shared();
    // Either condition is enough to hide the help. Question and button always change together, so
    // neither is left standing alone.
    const bool hidden = services->usePrivateDomain() || services->currentRegion() == "global";
    helpButton_->setHidden(hidden);
    helpLabel_->setHidden(hidden);
}
