// Operations on every button: the eleven placements of image and title
// (pure functions of the frames), a click area grown by four margins,
// underlined titles, and the selection flag of bar button items.
#pragma once

#include <QAbstractButton>
#include <QMarginsF>
#include <QRectF>
#include <QSizeF>

#include "app/uikit/ui_button.h"
#include "app/uikit/ui_view.h"

// Edge insets as (top, left, bottom, right).
using EdgeInsets = UIEdgeInsets;

struct ImageTitleInsets {
    EdgeInsets title;
    EdgeInsets image;
};

// The insets of style 0 to 10 with padding P for the default frames of the
// image and the title in a button of `button` size; styles above 10, or a
// button without an image or a title, give zero insets.
ImageTitleInsets buttonImageTitleInsets(int style, double padding, const QRectF& image, const QRectF& title,
                                        QSizeF button, bool hasImage, bool hasTitle);
// Where a centred content frame goes under `insets` (the platform's rule:
// the centre moves by half the difference of opposite insets).
QRectF applyInsets(const QRectF& frame, const EdgeInsets& insets);

// Sets the insets on `button` (dynamic properties "ruz_titleInsets",
// "ruz_imageInsets"), taking the frames of its icon and text as a button
// lays them out side by side, centred.
ImageTitleInsets setButtonImageTitleStyle(QAbstractButton* button, int style, double padding);
// The default frames of icon and text of `button`.
void defaultImageTitleFrames(const QAbstractButton* button, QRectF* image, QRectF* title);

// Underlines the whole title, or `length` characters from `start` (clamped
// to the title; an empty title or an empty range changes nothing).
void SLAddBottomLine(QAbstractButton* button);
void SLAddBottomLineForRange(QAbstractButton* button, int start, int length);
// The underlined range (length 0 when none).
std::pair<int, int> underlineRange(const QAbstractButton* button);

// The stored selection flag of a bar button item.
void setP_isSelected(QAbstractButton* item, bool selected);
bool p_isSelected(const QAbstractButton* item);

// Writes `count` into `format` at its one count placeholder ("%ld", "%02ld",
// "%d" or "%02d"; "%%" is a percent sign). Every other character is taken as
// it is: a localised format is never handed to printf.
QString formatCount(const QString& format, long count);
