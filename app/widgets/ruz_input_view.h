// The themed text entry of the dark forms: RuzInputView, a one-line field,
// sits in a RuzInputBackgroundView whose border shows normal, focused or
// error; ZovoPlaceholderTextView is a many-line field that draws a
// placeholder while empty; a press anywhere in a table ends text editing.
#pragma once

#include <QAbstractItemView>
#include <QColor>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QWidget>

class RuzInputBackgroundView : public QWidget {
    Q_OBJECT
public:
    explicit RuzInputBackgroundView(QWidget* parent = nullptr);
    unsigned inputType() const { return inputType_; }
    // 0 normal, 1 focused, 2 error; another value is kept and leaves the border.
    void setInputType(unsigned type);
    void setSelected(bool) {}
    QColor borderColor() const { return border_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void ruz_setupBackgroundChrome();
    unsigned inputType_ = 0;
    QColor border_;
};

class RuzInputView : public QLineEdit {
    Q_OBJECT
public:
    explicit RuzInputView(QWidget* parent = nullptr);
    bool ruz_readOnly() const { return readOnly_; }
    void setRuz_readOnly(bool readOnly);
    void setPlaceholder(const QString& text);
    QColor textColor() const;
    // Sets `type` on the nearest background above the field, if any.
    void ruz_updateBackgroundInputType(unsigned type);

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void ruz_commonInit();
    void setTextColor(const QColor& color);
    bool readOnly_ = false;
};

class ZovoPlaceholderTextView : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit ZovoPlaceholderTextView(QWidget* parent = nullptr);
    QString placeholder() const { return placeholder_; }
    void setPlaceholder(const QString& text);
    QColor placeholderColor() const { return placeholderColor_; }
    void setPlaceholderColor(const QColor& color);
    // Whether the placeholder is drawn now.
    bool showsPlaceholder() const { return toPlainText().isEmpty() && !placeholder_.isEmpty(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString placeholder_;
    QColor placeholderColor_{Qt::gray};
};

// A press on the table ends any text editing; rows still take it.
void yp_addTabGesture(QAbstractItemView* table);
void endEdit();
