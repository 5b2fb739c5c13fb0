// The thin UITableView: sections of rows of known heights with optional
// section headers and footers, scrolled by a content offset. Only the rows
// in view have cells; a cell that scrolls out goes back to the pool of its
// reuse identifier and draws the next row that needs one, so a table of
// 10,000 rows costs its heights and the cells of one screenful.
//
// The data source and delegate are plain pointers: the controller that owns
// the table is both and outlives it. Main thread only.
#pragma once

#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "app/uikit/ui_label.h"
#include "app/uikit/ui_view.h"

class QVariantAnimation;
class UITableView;

struct NSIndexPath {
    int64_t section = 0;
    int64_t row = 0;

    static NSIndexPath indexPathForRow(int64_t row, int64_t section) { return NSIndexPath{section, row}; }
    auto operator<=>(const NSIndexPath&) const = default;
};

// What a row's height or a header's asks the view it shows (its sizeThatFits
// at the table's width).
inline constexpr qreal UITableViewAutomaticDimension = -1;
// The smallest height a header or footer may have: "none" in a grouped table.
inline constexpr qreal CGFLOAT_MIN_HEIGHT = 0.01;

class UITableViewCell : public UIView {
    Q_OBJECT
    // What the row reads, for tools that read widgets by property (the test inspector).
    Q_PROPERTY(QString text READ readableText)
public:
    enum class Style { kDefault, kValue1 };
    enum class SelectionStyle { kNone, kDefault };

    explicit UITableViewCell(const QString& reuseIdentifier = {}, QWidget* parent = nullptr);
    UITableViewCell(Style style, const QString& reuseIdentifier, QWidget* parent = nullptr);

    const QString& reuseIdentifier() const { return reuseIdentifier_; }
    Style style() const { return style_; }
    // Fills the cell; subviews go here.
    UIView* contentView() const { return contentView_; }
    // The title of the system styles, made on first use.
    UILabel* textLabel();

    SelectionStyle selectionStyle = SelectionStyle::kDefault;
    UIEdgeInsets separatorInset;
    UIEdgeInsets layoutMargins;
    bool preservesSuperviewLayoutMargins = true;
    bool insetsLayoutMarginsFromSafeArea = true;
    int indentationLevel = 0;
    qreal indentationWidth = 10;

    // The texts of the row's shown labels in reading order (top to bottom,
    // then left to right), one space between them.
    QString readableText() const;
    // The table that shows the cell now, or null.
    UITableView* tableView() const { return table_; }
    // Called before a dequeue hands the cell out again.
    virtual void prepareForReuse() {}

protected:
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    // Lays the content out at the cell's new size.
    virtual void layoutSubviews();

private:
    friend class UITableView;
    QString reuseIdentifier_;
    Style style_ = Style::kDefault;
    UIView* contentView_ = nullptr;
    QPointer<UILabel> textLabel_;
    QPointer<UITableView> table_;
    bool pressed_ = false;
};

class UITableViewDataSource {
public:
    virtual ~UITableViewDataSource() = default;
    virtual int64_t numberOfSectionsInTableView(UITableView* tableView)
    {
        (void)tableView;
        return 1;
    }
    virtual int64_t numberOfRowsInSection(UITableView* tableView, int64_t section) = 0;
    // A cell for the row, normally one dequeued from the table.
    virtual UITableViewCell* cellForRowAtIndexPath(UITableView* tableView, const NSIndexPath& indexPath) = 0;
};

class UITableViewDelegate {
public:
    virtual ~UITableViewDelegate() = default;
    // Below 0: the table's rowHeight.
    virtual qreal heightForRowAtIndexPath(UITableView* tableView, const NSIndexPath& indexPath);
    // Below 0 and not UITableViewAutomaticDimension: the table's own heights.
    virtual qreal heightForHeaderInSection(UITableView* tableView, int64_t section);
    virtual qreal heightForFooterInSection(UITableView* tableView, int64_t section);
    // The table owns a returned view from then on (until it asks again).
    virtual QWidget* viewForHeaderInSection(UITableView* tableView, int64_t section);
    virtual QWidget* viewForFooterInSection(UITableView* tableView, int64_t section);
    virtual void willDisplayCell(UITableView* tableView, UITableViewCell* cell, const NSIndexPath& indexPath);
    virtual void didSelectRowAtIndexPath(UITableView* tableView, const NSIndexPath& indexPath);
};

class UITableView : public UIView {
    Q_OBJECT
    // The number of rows of every section, for tools that read widgets by property.
    Q_PROPERTY(int rowCount READ totalRowCount)
public:
    enum class Style { kPlain, kGrouped };
    enum class ScrollPosition { kNone, kTop, kMiddle, kBottom };
    enum class RowAnimation { kNone, kFade, kAutomatic };
    using CellFactory = std::function<UITableViewCell*(const QString& reuseIdentifier)>;

    static constexpr int kScrollAnimationMs = 300;

    explicit UITableView(const QRectF& frame = {}, Style style = Style::kPlain, QWidget* parent = nullptr);
    ~UITableView() override;

    Style style() const { return style_; }
    UITableViewDataSource* dataSource = nullptr;
    UITableViewDelegate* delegate = nullptr;

    qreal rowHeight = 44;
    qreal sectionHeaderHeight = 0;
    qreal sectionFooterHeight = 0;
    qreal estimatedSectionHeaderHeight = 0;
    qreal estimatedSectionFooterHeight = 0;
    qreal sectionHeaderTopPadding = 0;
    UIEdgeInsets separatorInset;
    bool allowsSelection = true;
    bool showsVerticalScrollIndicator = true;
    bool showsHorizontalScrollIndicator = true;

    // The view below the last section (an empty one: no filler rows).
    void setTableFooterView(QWidget* view);
    QWidget* tableFooterView() const { return footerView_; }

    // Cells of `identifier` are made by `factory` (the identifier given to it).
    void registerClass(const QString& identifier, CellFactory factory);
    template <class Cell>
    void registerClass(const QString& identifier)
    {
        registerClass(identifier, [](const QString& id) -> UITableViewCell* { return new Cell(id); });
    }
    // A pooled cell of `identifier` (after prepareForReuse), else a new one;
    // null for an identifier never registered.
    UITableViewCell* dequeueReusableCellWithIdentifier(const QString& identifier);
    UITableViewCell* dequeueReusableCellWithIdentifier(const QString& identifier, const NSIndexPath& indexPath);

    // Asks the data source and delegate again for counts, heights, the
    // headers and footers and the cells in view.
    void reloadData();
    // The same for these sections; the rows below move with them.
    void reloadSections(const std::set<int64_t>& sections, RowAnimation animation = RowAnimation::kNone);
    // Asks for the cells of these rows again (when in view).
    void reloadRowsAtIndexPaths(const std::vector<NSIndexPath>& paths, RowAnimation animation = RowAnimation::kNone);

    int64_t numberOfSections() const { return int64_t(sections_.size()); }
    int64_t numberOfRowsInSection(int64_t section) const;
    int totalRowCount() const;
    // The cell of a row in view, or null.
    UITableViewCell* cellForRowAtIndexPath(const NSIndexPath& indexPath) const;
    std::vector<UITableViewCell*> visibleCells() const;
    std::vector<NSIndexPath> indexPathsForVisibleRows() const;
    // The row a visible cell shows.
    std::optional<NSIndexPath> indexPathForCell(const UITableViewCell* cell) const;
    // In content coordinates (the top of the first section is 0).
    QRectF rectForRowAtIndexPath(const NSIndexPath& indexPath) const;
    QRectF rectForFooterInSection(int64_t section) const;
    QWidget* headerViewForSection(int64_t section) const;
    QWidget* footerViewForSection(int64_t section) const;

    qreal contentHeight() const;
    QPointF contentOffset() const { return QPointF(0, offset_); }
    // Clamped to the content; animated on the animation clock.
    void setContentOffset(const QPointF& offset, bool animated = false);
    void scrollToRowAtIndexPath(const NSIndexPath& indexPath, ScrollPosition position, bool animated);
    bool isScrollAnimating() const;

    // Selects the row as a click does (the delegate hears of it).
    void selectRowByUser(const NSIndexPath& indexPath);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    friend class UITableViewCell;
    struct Section {
        qreal top = 0;
        qreal headerHeight = 0;
        qreal footerHeight = 0;
        std::vector<qreal> rowTops;  // rows' tops from the section's top, one more at the end
        QPointer<QWidget> header;
        QPointer<QWidget> footer;
    };
    void measure();
    void measureSection(int64_t s, Section& section);
    qreal headerHeightOf(int64_t s, QWidget* view) const;
    qreal footerHeightOf(int64_t s, QWidget* view) const;
    void layoutContent();
    void recycleAll();
    void recycle(UITableViewCell* cell);
    void takeCell(UITableViewCell* cell);
    void cellClicked(UITableViewCell* cell);
    qreal maxOffset() const;

    Style style_;
    std::vector<Section> sections_;
    std::map<QString, CellFactory> factories_;
    std::map<QString, std::vector<QPointer<UITableViewCell>>> pool_;
    std::map<NSIndexPath, QPointer<UITableViewCell>> visible_;
    QPointer<QWidget> footerView_;
    qreal offset_ = 0;
    QPointer<QVariantAnimation> scroll_;
    bool laying_ = false;
};
