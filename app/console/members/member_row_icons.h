// The member rows' icons, each drawn from its SVG once per name and size
// and then shared: a list update refills every visible row, and drawing an
// SVG per row and update would cost more than the rest of the row.
// Main thread only.
#pragma once

#include <QImage>
#include <QSizeF>
#include <QString>

namespace member_rows {

// The bundle's image `name` at `size` points (null when there is none).
const QImage& Icon(const QString& name, QSizeF size = QSizeF(16, 16));
// How many images were drawn since the start (tests, benchmarks).
int IconsDrawn();

}  // namespace member_rows
