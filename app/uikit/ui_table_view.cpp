/*
 * Shows a long list with few widgets: heights are measured into numbers, and only rows that cross
 * the view get cells. reloadData asks the data source and delegate for counts, heights and section
 * views, and stores them in sections_; layoutContent then turns offset_ into widget positions. A
 * row coming into view asks the data source for a cell, which normally dequeues one that
 * layoutContent has just put back in pool_. Scrolling, resizing and reloading all end in
 * layoutContent, with offset_ clamped beforehand. The table has no sections until it is first
 * reloaded.
 */
#include "app/uikit/ui_table_view.h"

#include <QMouseEvent>
#include <QVariantAnimation>
#include <QWheelEvent>

#include <algorithm>

#include "app/uikit/ui_font.h"

// ---- cell ----

UITableViewCell::UITableViewCell(const QString& reuseIdentifier, QWidget* parent)
    : UITableViewCell(Style::kDefault, reuseIdentifier, parent)
{
}

UITableViewCell::UITableViewCell(Style style, const QString& reuseIdentifier, QWidget* parent)
    : UIView(parent), reuseIdentifier_(reuseIdentifier), style_(style)
{
    contentView_ = new UIView(this);
    contentView_->setObjectName("contentView");
    // Hover and clicks reach the cell through its content.
    contentView_->setAttribute(Qt::WA_Hover);
    setAttribute(Qt::WA_Hover);
    setMouseTracking(true);
}

UILabel* UITableViewCell::textLabel()
{
    if (!textLabel_) {
        textLabel_ = new UILabel(contentView_);
        textLabel_->setFont(UIFont::systemFontOfSize(13));
        textLabel_->setTextColor(QColor(Qt::white));
        // Places the new label at once, since no resize may follow. The show() below is needed
        // because a child added to a widget already on screen starts hidden.
        layoutSubviews();
        textLabel_->show();
    }
    return textLabel_;
}

QString UITableViewCell::readableText() const
{
    std::vector<std::pair<QPoint, QString>> parts;
    for (const UILabel* l : findChildren<const UILabel*>()) {
        // isVisibleTo tests visibility relative to the cell, so the text can be read even while
        // the table itself is off screen.
        if (!l->isVisibleTo(this) || l->text().isEmpty()) continue;
        parts.emplace_back(l->mapTo(this, QPoint(0, 0)), l->text());
    }
    // Labels are compared by their exact top edge: one at y 10 comes before one at y 11, even if
    // it is further right.
    std::stable_sort(parts.begin(), parts.end(), [](const auto& a, const auto& b) {
        return a.first.y() != b.first.y() ? a.first.y() < b.first.y() : a.first.x() < b.first.x();
    });
    QStringList out;
    for (const auto& p : parts) out << p.second;
    return out.join(' ');
}

void UITableViewCell::resizeEvent(QResizeEvent* event)
{
    UIView::resizeEvent(event);
    layoutSubviews();
}

void UITableViewCell::layoutSubviews()
{
    contentView_->setGeometry(rect());
    // Leaves 15 on each side: a cell 320 wide gives a label 290 wide. A cell narrower than 30
    // gives width 0, not a negative one.
    if (textLabel_) textLabel_->setFrame(QRectF(15, 0, std::max(0, width() - 30), height()));
}

void UITableViewCell::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        pressed_ = true;
        event->accept();
        return;
    }
    UIView::mousePressEvent(event);
}

// A click is a left press and a left release inside the same cell. The flag is cleared first, so a
// release outside the cell ends the press too.
void UITableViewCell::mouseReleaseEvent(QMouseEvent* event)
{
    const bool was = pressed_;
    pressed_ = false;
    if (was && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        event->accept();
        if (table_) table_->cellClicked(this);
        return;
    }
    UIView::mouseReleaseEvent(event);
}

// ---- delegate defaults ----

qreal UITableViewDelegate::heightForRowAtIndexPath(UITableView*, const NSIndexPath&) { return -1; }
// -2 is negative but differs from UITableViewAutomaticDimension (-1), so by default the table's
// sectionHeaderHeight and sectionFooterHeight apply and the view is not asked for its size.
qreal UITableViewDelegate::heightForHeaderInSection(UITableView*, int64_t) { return -2; }
qreal UITableViewDelegate::heightForFooterInSection(UITableView*, int64_t) { return -2; }
QWidget* UITableViewDelegate::viewForHeaderInSection(UITableView*, int64_t) { return nullptr; }
QWidget* UITableViewDelegate::viewForFooterInSection(UITableView*, int64_t) { return nullptr; }
void UITableViewDelegate::willDisplayCell(UITableView*, UITableViewCell*, const NSIndexPath&) {}
void UITableViewDelegate::didSelectRowAtIndexPath(UITableView*, const NSIndexPath&) {}

// ---- table ----

UITableView::UITableView(const QRectF& frame, Style style, QWidget* parent) : UIView(frame, parent), style_(style)
{
    setObjectName("UITableView");
    setAttribute(Qt::WA_Hover);
}

UITableView::~UITableView()
{
    // Stops the animation while the members its callback uses still exist.
    if (scroll_) scroll_->stop();
}

// The table takes the view as its child and deletes the previous one later. Passing the same view
// again keeps it, and null removes the footer.
void UITableView::setTableFooterView(QWidget* view)
{
    if (footerView_ && footerView_ != view) footerView_->deleteLater();
    footerView_ = view;
    if (view) {
        view->setParent(this);
        view->hide();  // below the content: placed when it has a height
    }
    layoutContent();
}

// Registering an identifier again replaces its factory, but cells already pooled under that name
// are still handed out first.
void UITableView::registerClass(const QString& identifier, CellFactory factory)
{
    factories_[identifier] = std::move(factory);
}

// The cell pooled last is handed out first. Pooled cells may have been destroyed meanwhile, so
// null entries are dropped on the way. prepareForReuse runs for pooled cells only, not for one
// fresh from the factory.
UITableViewCell* UITableView::dequeueReusableCellWithIdentifier(const QString& identifier)
{
    auto& pool = pool_[identifier];
    while (!pool.empty()) {
        QPointer<UITableViewCell> cell = pool.back();
        pool.pop_back();
        if (!cell) continue;
        cell->prepareForReuse();
        return cell;
    }
    auto f = factories_.find(identifier);
    if (f == factories_.end() || !f->second) return nullptr;
    UITableViewCell* cell = f->second(identifier);
    if (cell) {
        // The name asked for wins over whatever the factory set, so recycle puts the cell into the
        // pool that later calls with this name search.
        cell->reuseIdentifier_ = identifier;
        takeCell(cell);
        cell->hide();
    }
    return cell;
}

UITableViewCell* UITableView::dequeueReusableCellWithIdentifier(const QString& identifier, const NSIndexPath&)
{
    return dequeueReusableCellWithIdentifier(identifier);
}

// Also covers cells the data source made without dequeuing: they need the table as parent to be
// placed, and table_ to report clicks.
void UITableView::takeCell(UITableViewCell* cell)
{
    if (cell->parentWidget() != this) cell->setParent(this);
    cell->table_ = this;
}

void UITableView::recycle(UITableViewCell* cell)
{
    if (!cell) return;
    cell->hide();
    // A press begun on the old row must not count as a click on the row the cell shows next.
    cell->pressed_ = false;
    // Only the rows in view are named: tools find rows by name.
    cell->setObjectName(QString());
    pool_[cell->reuseIdentifier()].push_back(cell);
}

void UITableView::recycleAll()
{
    for (auto& [path, cell] : visible_) recycle(cell);
    visible_.clear();
}

// There are three outcomes. -1 measures the view at the table's width, or gives 0 without a view;
// any other negative value gives sectionHeaderHeight; the rest is used as it is. The result is
// never below 0.
qreal UITableView::headerHeightOf(int64_t s, QWidget* view) const
{
    qreal h = delegate ? delegate->heightForHeaderInSection(const_cast<UITableView*>(this), s) : -2;
    if (h == UITableViewAutomaticDimension) {
        if (!view) return 0;
        if (auto* v = qobject_cast<UIView*>(view)) return v->sizeThatFits(QSizeF(width(), 0)).height();
        return view->hasHeightForWidth() ? view->heightForWidth(width()) : view->sizeHint().height();
    }
    if (h < 0) h = sectionHeaderHeight;
    return std::max<qreal>(0, h);
}

// Follows the same rules as the header, with sectionFooterHeight as the fallback.
qreal UITableView::footerHeightOf(int64_t s, QWidget* view) const
{
    qreal h = delegate ? delegate->heightForFooterInSection(const_cast<UITableView*>(this), s) : -2;
    if (h == UITableViewAutomaticDimension) {
        if (!view) return 0;
        if (auto* v = qobject_cast<UIView*>(view)) return v->sizeThatFits(QSizeF(width(), 0)).height();
        return view->hasHeightForWidth() ? view->heightForWidth(width()) : view->sizeHint().height();
    }
    if (h < 0) h = sectionFooterHeight;
    return std::max<qreal>(0, h);
}

// Fills rowTops with running sums that start below the header. In section 0, a header of 20, three
// rows of 44 and a footer of 10 give 20, 64, 108, 152; with the footer the section takes 162.
void UITableView::measureSection(int64_t s, Section& section)
{
    // Views the delegate hands out replace the previous ones.
    QPointer<QWidget> oldHeader = section.header, oldFooter = section.footer;
    QWidget* header = delegate ? delegate->viewForHeaderInSection(this, s) : nullptr;
    QWidget* footer = delegate ? delegate->viewForFooterInSection(this, s) : nullptr;
    // The delegate may return the same view again, and then it must survive. The old views are
    // held in QPointers because the delegate may also have deleted them itself.
    if (oldHeader && oldHeader != header) oldHeader->deleteLater();
    if (oldFooter && oldFooter != footer) oldFooter->deleteLater();
    for (QWidget* v : {header, footer})
        if (v && v->parentWidget() != this) v->setParent(this);
    section.header = header;
    section.footer = footer;
    // The top padding counts as part of the header height in every section but the first.
    section.headerHeight = headerHeightOf(s, header) + (s == 0 ? 0 : sectionHeaderTopPadding);
    section.footerHeight = footerHeightOf(s, footer);
    const int64_t rows = dataSource ? std::max<int64_t>(0, dataSource->numberOfRowsInSection(this, s)) : 0;
    // There is one entry more than there are rows, so back() is valid even for an empty section
    // and a row's height is the difference of two neighbours.
    section.rowTops.assign(size_t(rows) + 1, 0);
    qreal y = section.headerHeight;
    for (int64_t r = 0; r < rows; ++r) {
        section.rowTops[size_t(r)] = y;
        qreal h = delegate ? delegate->heightForRowAtIndexPath(this, NSIndexPath{s, r}) : -1;
        // For rows each negative height means rowHeight, UITableViewAutomaticDimension included;
        // no cell is made to measure one.
        if (h < 0) h = rowHeight;
        y += h;
    }
    section.rowTops[size_t(rows)] = y;
}

// Sections that no longer exist must give up their views before the resize drops the last pointers
// to them. Each section starts where the one before it ends, so they are measured in order.
void UITableView::measure()
{
    const int64_t count = dataSource ? std::max<int64_t>(0, dataSource->numberOfSectionsInTableView(this)) : 0;
    for (size_t s = size_t(count); s < sections_.size(); ++s) {
        if (sections_[s].header) sections_[s].header->deleteLater();
        if (sections_[s].footer) sections_[s].footer->deleteLater();
    }
    sections_.resize(size_t(count));
    qreal top = 0;
    for (int64_t s = 0; s < count; ++s) {
        Section& section = sections_[size_t(s)];
        section.top = top;
        measureSection(s, section);
        top += section.rowTops.back() + section.footerHeight;
    }
}

void UITableView::reloadData()
{
    // A running scroll goes on to its end over the new rows.
    recycleAll();
    // The cells were recycled first because the keys of visible_ refer to the old data. The offset
    // can be clamped only after measuring, when the new content height is known.
    measure();
    offset_ = std::clamp<qreal>(offset_, 0, maxOffset());
    layoutContent();
}

void UITableView::reloadSections(const std::set<int64_t>& sections, RowAnimation)
{
    if (sections.empty()) return;
    // The sections' rows and everything below them move: the cheap and
    // exact answer is to measure again (heights are numbers, not widgets).
    for (auto it = visible_.begin(); it != visible_.end();) {
        if (sections.count(it->first.section)) {
            recycle(it->second);
            it = visible_.erase(it);
        } else {
            ++it;
        }
    }
    const int64_t count = dataSource ? dataSource->numberOfSectionsInTableView(this) : 0;
    // With another number of sections the stored ones no longer match the data, so everything is
    // measured again.
    if (count != numberOfSections()) {
        reloadData();
        return;
    }
    qreal top = 0;
    for (int64_t s = 0; s < count; ++s) {
        Section& section = sections_[size_t(s)];
        section.top = top;
        // Only the named sections ask the delegate and data source again; the others keep their
        // heights and just get a new top.
        if (sections.count(s)) measureSection(s, section);
        top += section.rowTops.back() + section.footerHeight;
    }
    // Rows of other sections keep their cells but may have moved.
    offset_ = std::clamp<qreal>(offset_, 0, maxOffset());
    layoutContent();
}

void UITableView::reloadRowsAtIndexPaths(const std::vector<NSIndexPath>& paths, RowAnimation)
{
    for (const NSIndexPath& p : paths) {
        auto it = visible_.find(p);
        if (it == visible_.end()) continue;
        recycle(it->second);
        visible_.erase(it);
    }
    // The rows now lack cells, so the layout asks the data source for them again. Their heights
    // are not measured anew, which takes reloadSections or reloadData.
    layoutContent();
}

int64_t UITableView::numberOfRowsInSection(int64_t section) const
{
    if (section < 0 || section >= numberOfSections()) return 0;
    return int64_t(sections_[size_t(section)].rowTops.size()) - 1;
}

int UITableView::totalRowCount() const
{
    int64_t n = 0;
    for (int64_t s = 0; s < numberOfSections(); ++s) n += numberOfRowsInSection(s);
    return int(n);
}

UITableViewCell* UITableView::cellForRowAtIndexPath(const NSIndexPath& indexPath) const
{
    auto it = visible_.find(indexPath);
    return it == visible_.end() ? nullptr : it->second.data();
}

std::vector<UITableViewCell*> UITableView::visibleCells() const
{
    std::vector<UITableViewCell*> out;
    for (const auto& [path, cell] : visible_)
        if (cell) out.push_back(cell);
    return out;
}

std::vector<NSIndexPath> UITableView::indexPathsForVisibleRows() const
{
    std::vector<NSIndexPath> out;
    for (const auto& [path, cell] : visible_)
        if (cell) out.push_back(path);
    return out;
}

std::optional<NSIndexPath> UITableView::indexPathForCell(const UITableViewCell* cell) const
{
    for (const auto& [path, c] : visible_)
        if (c == cell) return path;
    return std::nullopt;
}

// An unknown section or row gives a null rectangle, which layoutContent and scrollToRowAtIndexPath
// test for.
QRectF UITableView::rectForRowAtIndexPath(const NSIndexPath& p) const
{
    if (p.row < 0 || p.row >= numberOfRowsInSection(p.section)) return {};
    const Section& s = sections_[size_t(p.section)];
    const qreal top = s.top + s.rowTops[size_t(p.row)];
    return QRectF(0, top, width(), s.rowTops[size_t(p.row) + 1] - s.rowTops[size_t(p.row)]);
}

QRectF UITableView::rectForFooterInSection(int64_t section) const
{
    if (section < 0 || section >= numberOfSections()) return {};
    const Section& s = sections_[size_t(section)];
    return QRectF(0, s.top + s.rowTops.back(), width(), s.footerHeight);
}

QWidget* UITableView::headerViewForSection(int64_t section) const
{
    if (section < 0 || section >= numberOfSections()) return nullptr;
    return sections_[size_t(section)].header;
}

QWidget* UITableView::footerViewForSection(int64_t section) const
{
    if (section < 0 || section >= numberOfSections()) return nullptr;
    return sections_[size_t(section)].footer;
}

// The last section's top already contains all the sections before it, so no sum over the sections
// is needed.
qreal UITableView::contentHeight() const
{
    qreal h = 0;
    if (!sections_.empty()) h = sections_.back().top + sections_.back().rowTops.back() + sections_.back().footerHeight;
    if (footerView_) h += footerView_->height();
    return h;
}

// Content shorter than the view gives 0, which keeps the clamps valid and means there is nothing
// to scroll.
qreal UITableView::maxOffset() const { return std::max<qreal>(0, contentHeight() - height()); }

void UITableView::setContentOffset(const QPointF& offset, bool animated)
{
    const qreal target = std::clamp<qreal>(offset.y(), 0, maxOffset());
    // A scroll still running would go on writing offset_ and undo the new position.
    if (scroll_) scroll_->stop();
    if (!animated || target == offset_) {
        offset_ = target;
        layoutContent();
        return;
    }
    auto* a = new QVariantAnimation(this);
    a->setDuration(kScrollAnimationMs);
    a->setStartValue(offset_);
    a->setEndValue(target);
    a->setEasingCurve(QEasingCurve::InOutQuad);
    connect(a, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        // Clamped at each step, because a reload during the scroll may have made the content
        // shorter than the end value assumes.
        offset_ = std::clamp<qreal>(v.toReal(), 0, maxOffset());
        layoutContent();
    });
    scroll_ = a;
    a->start(QAbstractAnimation::DeleteWhenStopped);
}

bool UITableView::isScrollAnimating() const { return scroll_ && scroll_->state() == QAbstractAnimation::Running; }

// In a view 200 high, a row from 440 to 484 gives offset 440 for kTop, 362 for kMiddle and 284 for
// kBottom. kNone moves only as far as needed, and not at all if the row is fully in view.
// setContentOffset clamps the result.
void UITableView::scrollToRowAtIndexPath(const NSIndexPath& indexPath, ScrollPosition position, bool animated)
{
    const QRectF r = rectForRowAtIndexPath(indexPath);
    if (r.isNull()) return;
    qreal y = offset_;
    switch (position) {
    case ScrollPosition::kTop:
        y = r.top();
        break;
    case ScrollPosition::kMiddle:
        y = r.center().y() - height() / 2.0;
        break;
    case ScrollPosition::kBottom:
        y = r.bottom() - height();
        break;
    case ScrollPosition::kNone:
        if (r.top() < offset_) y = r.top();
        else if (r.bottom() > offset_ + height()) y = r.bottom() - height();
        break;
    }
    setContentOffset(QPointF(0, y), animated);
}

void UITableView::layoutContent()
{
    // The data source and delegate are called from inside the loops below, and a nested pass would
    // change visible_ under them; such a call returns without a layout.
    if (laying_) return;
    laying_ = true;
    const qreal top = offset_, bottom = offset_ + height();
    const int w = width();
    // Cells that left the view go back to their pools first, so the rows
    // that came into it reuse them.
    for (auto it = visible_.begin(); it != visible_.end();) {
        const QRectF r = rectForRowAtIndexPath(it->first);
        if (!it->second || r.isNull() || r.bottom() <= top || r.top() >= bottom) {
            recycle(it->second);
            it = visible_.erase(it);
        } else {
            ++it;
        }
    }
    for (int64_t s = 0; s < numberOfSections(); ++s) {
        const Section& sec = sections_[size_t(s)];
        const qreal secTop = sec.top;
        const qreal secBottom = sec.top + sec.rowTops.back() + sec.footerHeight;
        if (sec.header) {
            const qreal h = sec.headerHeight;
            sec.header->setGeometry(0, int(secTop - top), w, int(h));
            // A height of up to 0.5 counts as no header, so one of CGFLOAT_MIN_HEIGHT stays
            // hidden.
            sec.header->setVisible(h > 0.5 && secTop + h > top && secTop < bottom);
        }
        if (sec.footer) {
            const qreal fTop = secTop + sec.rowTops.back();
            sec.footer->setGeometry(0, int(fTop - top), w, int(sec.footerHeight));
            sec.footer->setVisible(sec.footerHeight > 0.5 && fTop + sec.footerHeight > top && fTop < bottom);
        }
        if (secBottom <= top || secTop >= bottom) continue;
        // rowTops is sorted, so the first row is found by binary search over the rows' bottoms.
        // With tops 20, 64, 108, 152 and the view's top at 64 in the section, the first bottom
        // above 64 is 108, so the drawing starts at row 1; row 0 only touches the edge.
        const auto& tops = sec.rowTops;
        const size_t rows = tops.size() - 1;
        // The first row whose bottom is below the view's top.
        size_t first = size_t(std::upper_bound(tops.begin() + 1, tops.end(), top - secTop) - (tops.begin() + 1));
        for (size_t r = first; r < rows && secTop + tops[r] < bottom; ++r) {
            const NSIndexPath path{s, int64_t(r)};
            const qreal h = tops[r + 1] - tops[r];
            if (h <= 0) continue;
            UITableViewCell* cell = cellForRowAtIndexPath(path);
            const bool fresh = !cell;
            if (fresh) {
                cell = dataSource ? dataSource->cellForRowAtIndexPath(this, path) : nullptr;
                // Without a cell the row stays blank, and the next layout asks for it again.
                if (!cell) continue;
                takeCell(cell);
                // A cell handed out twice in one pass is taken by its last row.
                for (auto it = visible_.begin(); it != visible_.end(); ++it)
                    if (it->second == cell) {
                        visible_.erase(it);
                        break;
                    }
                visible_[path] = cell;
            }
            cell->setGeometry(0, int(secTop + tops[r] - top), w, int(h));
            // Cells that stay in view are only moved. A new one has its geometry before
            // willDisplayCell, so the delegate sees its final size, and it is shown after the
            // delegate is done with it.
            if (fresh) {
                if (delegate) delegate->willDisplayCell(this, cell, path);
                cell->show();
                cell->raise();
            }
        }
    }
    if (footerView_) {
        const qreal fTop = sections_.empty() ? 0 : sections_.back().top + sections_.back().rowTops.back() +
                                                       sections_.back().footerHeight;
        footerView_->setGeometry(0, int(fTop - top), w, footerView_->height());
        footerView_->setVisible(footerView_->height() > 0 && fTop < bottom);
    }
    laying_ = false;
}

void UITableView::resizeEvent(QResizeEvent* event)
{
    UIView::resizeEvent(event);
    // A taller view lowers the largest offset: with content of 1000, growing from 300 to 500 turns
    // an offset of 700 into 500.
    offset_ = std::clamp<qreal>(offset_, 0, maxOffset());
    layoutContent();
}

void UITableView::wheelEvent(QWheelEvent* event)
{
    const QPoint px = event->pixelDelta();
    // Pixel deltas are used when the device gives them. Otherwise one wheel notch of 120 moves
    // three rows, 132 at the default rowHeight. Turning up is positive and is subtracted below, so
    // offset 200 becomes 68.
    const qreal dy = !px.isNull() ? px.y() : event->angleDelta().y() / 120.0 * 3 * rowHeight;
    if (maxOffset() <= 0) {
        // A table that cannot scroll leaves the event to the base class.
        UIView::wheelEvent(event);
        return;
    }
    setContentOffset(QPointF(0, offset_ - dy), false);
    event->accept();
}

void UITableView::selectRowByUser(const NSIndexPath& indexPath)
{
    if (!allowsSelection || !delegate) return;
    // The path may come from a caller and not from a click, so it is checked against the measured
    // rows.
    if (indexPath.row < 0 || indexPath.row >= numberOfRowsInSection(indexPath.section)) return;
    delegate->didSelectRowAtIndexPath(this, indexPath);
}

// The row is looked up at the time of the click, because a cell does not know its row and may have
// moved to another; a cell no longer in view selects nothing.
void UITableView::cellClicked(UITableViewCell* cell)
{
    if (auto path = indexPathForCell(cell)) selectRowByUser(*path);
}
