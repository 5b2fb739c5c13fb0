// The progress overlay: a rounded dark bezel in the middle of its host with
// a turning spinner and/or a message.
#pragma once

#include <QLabel>
#include <QVariantAnimation>
#include <QWidget>

class RuzSpinner : public QWidget {
    Q_OBJECT
public:
    explicit RuzSpinner(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {40, 40}; }
    bool isTurning() const { return animation_->state() == QAbstractAnimation::Running; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QVariantAnimation* animation_;
    qreal angle_ = 0;
};

class RuzProgressHUD : public QWidget {
    Q_OBJECT
public:
    enum Mode { kCustomView, kText };

    explicit RuzProgressHUD(QWidget* host);
    void setMode(Mode mode);
    Mode mode() const { return mode_; }
    void setLabelText(const QString& text);
    void setDetailsText(const QString& text);
    QString detailsText() const { return details_->text(); }
    bool spinnerShown() const { return isVisible() && mode_ == kCustomView; }
    // Raised by every show: a delayed hide tells by it whether something was shown since.
    int generation() const { return generation_; }
    void showAnimated();
    void hideAnimated();
    RuzSpinner* spinner() const { return spinner_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fit();
    QWidget* bezel_;
    RuzSpinner* spinner_;
    QLabel* label_;
    QLabel* details_;
    Mode mode_ = kCustomView;
    int generation_ = 0;
};
