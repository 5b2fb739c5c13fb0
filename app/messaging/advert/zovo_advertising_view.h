// A self-contained advert image view: the owner sets the image, the
// campaign and the user; one tap counts a click on the campaign's
// advertisement for that user and hands its landing address and target to
// the owner's block.
#pragma once

#include <functional>
#include <string>

#include "app/api/advertising/zovo_advertising_model.h"
#include "app/uikit/ui_view.h"

class UIImageView;
class UITapGestureRecognizer;
class UIGestureRecognizer;

class ZovoAdvertisingView : public UIView {
    Q_OBJECT
public:
    static constexpr const char* kTag = "[ZovoAdvertising.View]";
    using ClickBlock = std::function<void(const std::string& landingUrl, const std::string& target)>;

    explicit ZovoAdvertisingView(QWidget* parent = nullptr);
    explicit ZovoAdvertisingView(const QRectF& frame, QWidget* parent = nullptr);

    UIImageView* imageView() const { return imageView_; }
    UITapGestureRecognizer* tapGestureRecognizer() const { return tapGestureRecognizer_; }
    ZovoAdvertisingModelPtr adModel;
    std::string userId;
    ClickBlock onClickBlock;

    void handleTap(UIGestureRecognizer* recognizer);

private:
    void setUp();

    UIImageView* imageView_ = nullptr;
    UITapGestureRecognizer* tapGestureRecognizer_ = nullptr;
};
