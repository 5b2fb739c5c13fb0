// A small line chart of a member's upload and download samples, newest on
// the right: each series is smoothed against its newest value as it comes
// in, at most the 62 newest are kept, and the vertical scale is the largest
// kept value but never below 128 KB. The shapes are computed as data
// (pathsForSize) and painted from there. No screen feeds it yet.
#pragma once

#include <QPolygonF>

#include <cstdint>
#include <deque>
#include <vector>

#include "app/uikit/ui_view.h"

class RuzNetrafficView : public UIView {
    Q_OBJECT
public:
    static constexpr size_t kMaxValues = 62;
    static constexpr int64_t kMinScale = 131072;
    // The horizontal step is the width over this many gaps.
    static constexpr int kSteps = 60;

    // Both series' lines and closed areas for a drawn area of w x h.
    struct Paths {
        int64_t scale = 0;
        QPolygonF upLine, upArea, downLine, downArea;
        bool isEmpty() const { return upLine.isEmpty() && downLine.isEmpty(); }
    };

    explicit RuzNetrafficView(QWidget* parent = nullptr);

    // The first element is the upload value and the last the download value;
    // an empty array is ignored; values beyond 32 bits are clamped to them.
    void addNewValue(const std::vector<int64_t>& values);
    void cleanValues();

    // Newest first.
    const std::deque<int32_t>& upRows() const { return upRows_; }
    const std::deque<int32_t>& downRows() const { return downRows_; }

    // What a value `n` becomes when stored after `p` (0: an empty series).
    static int32_t smoothedValue(int32_t n, int32_t p);
    // Nothing unless both series hold at least two values.
    static Paths pathsForSize(const std::deque<int32_t>& up, const std::deque<int32_t>& down, double w, double h);
    Paths paths() const;

protected:
    void drawRect(QPainter& painter, const QRectF& rect) override;

private:
    static void insert(std::deque<int32_t>& rows, int32_t value);

    std::deque<int32_t> upRows_, downRows_;
};
