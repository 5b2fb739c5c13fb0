// The thin table view: sections with headers and footers of fixed and
// automatic heights, cells only for the rows in view and reused by their
// identifier, one section reloaded with the rows below moving, clicks on
// rows, offsets clamped to the content and the animated scroll on the
// virtual clock; a PNG of a sectioned table.
#include <QTest>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "app/foundation/runtime/runtime.h"
#include "app/testkit/animation_driver.h"
#include "app/testkit/screen.h"
#include "app/uikit/ui_font.h"
#include "app/uikit/ui_table_view.h"

namespace {

// A hint under a section: as high as its wrapped text needs.
class TableHintView : public UIView {
public:
    explicit TableHintView(const QString& text) : label(new UILabel(this))
    {
        label->setNumberOfLines(0);
        label->setFont(UIFont::systemFontOfSize(13));
        label->setTextColor(QColor(255, 255, 255, 160));
        label->setText(text);
    }
    QSizeF sizeThatFits(const QSizeF& size) const override
    {
        // The label gets the width less 10 points on either side, and 8 points are added above and
        // below. resizeEvent uses the same margins, so change both together or the text no longer
        // fits its measured height.
        return QSizeF(size.width(), 8 + label->heightForWidth(int(size.width()) - 20) + 8);
    }
    void resizeEvent(QResizeEvent*) override { label->setFrame(QRectF(10, 8, width() - 20, height() - 16)); }
    UILabel* label;
};

// Sections of `rows[s]` rows: section headers 20 high, row heights 30 (and
// 50 for every fifth row), a hint under sections that have none.
class TableSource : public UITableViewDataSource, public UITableViewDelegate {
public:
    int64_t numberOfSectionsInTableView(UITableView*) override { return int64_t(rows.size()); }
    int64_t numberOfRowsInSection(UITableView*, int64_t s) override { return rows[size_t(s)]; }
    UITableViewCell* cellForRowAtIndexPath(UITableView* t, const NSIndexPath& p) override
    {
        // Counts the cells the table asks for and is never reset, so a test can tell how many rows
        // were really built.
        ++asked;
        // The cell may have shown another row before, so whatever depends on the row is set again
        // below.
        UITableViewCell* c = t->dequeueReusableCellWithIdentifier("row", p);
        c->textLabel()->setText(QString("%1.%2").arg(p.section).arg(p.row));
        c->setObjectName(QString("row:%1.%2").arg(p.section).arg(p.row));
        c->setBackgroundColor(p.row % 2 ? QColor(40, 40, 40) : QColor(30, 30, 30));
        return c;
    }
    // Rows 4, 9, 14 and so on are 50 high, so five rows in sequence take 4 * 30 + 50 = 170 points.
    // The positions expected in the tests rest on this.
    qreal heightForRowAtIndexPath(UITableView*, const NSIndexPath& p) override { return p.row % 5 == 4 ? 50 : 30; }
    qreal heightForHeaderInSection(UITableView*, int64_t) override { return 20; }
    qreal heightForFooterInSection(UITableView*, int64_t s) override
    {
        // A section with rows still gets a footer of minimal height, which appears as 0.01 in the
        // expected positions below.
        return rows[size_t(s)] == 0 ? UITableViewAutomaticDimension : CGFLOAT_MIN_HEIGHT;
    }
    QWidget* viewForHeaderInSection(UITableView*, int64_t s) override
    {
        auto* l = new UILabel();
        l->setText(QString("Section %1").arg(s));
        l->setTextColor(QColor(Qt::white));
        l->setBackgroundColor(QColor(55, 115, 245));
        return l;
    }
    QWidget* viewForFooterInSection(UITableView*, int64_t s) override
    {
        return rows[size_t(s)] == 0 ? new TableHintView("Nothing in this section yet; rows you add appear here.")
                                    : nullptr;
    }
    void didSelectRowAtIndexPath(UITableView*, const NSIndexPath& p) override { chosen.push_back(p); }

    // One entry per section, holding its row count. A test sets it before reloadData(), and a
    // later change reaches the table only through another reload.
    std::vector<int64_t> rows;
    std::vector<NSIndexPath> chosen;
    int asked = 0;
};

// A 240 by 300 table fed by one TableSource, on a manual runtime and a virtual animation clock.
// The table is declared last, so it is destroyed first, while the source and the runtime it may
// still use exist.
class TableView : public ::testing::Test {
protected:
    TableView() : table(QRectF(0, 0, 240, 300))
    {
        table.setBackgroundColor(QColor(18, 18, 18));
        table.registerClass<UITableViewCell>("row");
        table.dataSource = &source;
        table.delegate = &source;
    }
    // Counts hidden pooled cells as well as visible ones, since both are direct children of the
    // table.
    size_t cellWidgets() { return table.findChildren<UITableViewCell*>(QString(), Qt::FindDirectChildrenOnly).size(); }
    ScopedManualRuntime rt;
    VirtualAnimationDriver driver;
    TableSource source;
    UITableView table;
};

TEST_F(TableView, SectionsStackHeadersRowsAndFooters)
{
    source.rows = {3, 0, 6};
    table.reloadData();
    EXPECT_EQ(table.numberOfSections(), 3);
    EXPECT_EQ(table.totalRowCount(), 9);
    // The 20-point header comes first, so rows 0, 1 and 2 start at 20, 50 and 80.
    EXPECT_EQ(table.rectForRowAtIndexPath({0, 0}), QRectF(0, 20, 240, 30));
    EXPECT_EQ(table.rectForRowAtIndexPath({0, 2}), QRectF(0, 80, 240, 30));
    // Section 1: its header, then the hint at the height its text needs.
    const QRectF hint = table.rectForFooterInSection(1);
    // Section 0 ends its rows at 20 + 3 * 30 = 110, its minimal footer adds 0.01, and section 1's
    // own header adds 20. With no rows there, the hint starts at 130.01.
    EXPECT_EQ(hint.top(), 110 + 0.01 + 20);
    // 16 is the hint's padding above and below, and 13 its font size, so a footer left at the
    // minimal height would fail here.
    EXPECT_GT(hint.height(), 16 + 13);
    EXPECT_NE(table.footerViewForSection(1), nullptr);
    EXPECT_EQ(table.footerViewForSection(0), nullptr);
    EXPECT_EQ(table.rectForRowAtIndexPath({2, 4}).height(), 50);
    EXPECT_EQ(table.rectForRowAtIndexPath({3, 0}), QRectF()) << "no such row";
    // Section 2 has six rows, so index 6 is one past the last and gives an empty rectangle, as
    // does a section that does not exist.
    EXPECT_EQ(table.rectForRowAtIndexPath({2, 6}), QRectF());
    EXPECT_EQ(table.contentHeight(), table.rectForRowAtIndexPath({2, 5}).bottom() + 0.01);
    EXPECT_EQ(table.cellForRowAtIndexPath({0, 1})->textLabel()->text(), "0.1");
    EXPECT_EQ(table.cellForRowAtIndexPath({0, 1})->property("text").toString(), "0.1") << "what tools read";
    EXPECT_FALSE(SaveScreen(&table, "uikit-table-sections").empty());
}

TEST_F(TableView, OnlyTheRowsInViewHaveCellsAndCellsAreReused)
{
    source.rows = {10000};
    table.reloadData();
    const size_t inView = table.visibleCells().size();
    // Ten 30-point rows fill the 300-point view; two more are allowed for rows cut at the edges.
    EXPECT_LE(inView, size_t(300 / 30 + 2));
    EXPECT_EQ(cellWidgets(), inView);
    EXPECT_EQ(size_t(source.asked), inView) << "10,000 rows cost their heights, not cells";
    // The header and 588 groups of five rows end at 20 + 588 * 170 = 99,980. Row 2,940 therefore
    // starts there and row 2,941 at 100,010, which is 10 points below the top of the view.
    table.setContentOffset(QPointF(0, 100000));
    // Five rows take 170 points: the row at 100,000 is 2,941.
    EXPECT_NE(table.cellForRowAtIndexPath({0, 2941}), nullptr);
    EXPECT_EQ(table.cellForRowAtIndexPath({0, 0}), nullptr);
    EXPECT_LE(cellWidgets(), inView + 2) << "the cells that left the view draw the new rows";
    // Hidden pooled cells keep no row's name.
    for (UITableViewCell* c : table.findChildren<UITableViewCell*>(QString(), Qt::FindDirectChildrenOnly))
        if (!table.indexPathForCell(c)) EXPECT_TRUE(c->objectName().isEmpty());
    // Offsets stay within the content.
    table.setContentOffset(QPointF(0, 1e9));
    // The content is 20 + 2,000 * 170 + 0.01 = 340,020.01 high, so the offset stops 300 short of
    // that, at 339,720.01, with the last row at the bottom of the view.
    EXPECT_EQ(table.contentOffset().y(), table.contentHeight() - 300);
    table.setContentOffset(QPointF(0, -50));
    EXPECT_EQ(table.contentOffset().y(), 0);
    EXPECT_EQ(table.dequeueReusableCellWithIdentifier("never registered"), nullptr);
}

TEST_F(TableView, ReloadingOneSectionMovesTheRowsBelow)
{
    source.rows = {2, 3};
    table.reloadData();
    // Kept to check by pointer, after the reload, that the very same widget still shows this row.
    UITableViewCell* below = table.cellForRowAtIndexPath({1, 0});
    const qreal before = table.rectForRowAtIndexPath({1, 0}).top();
    source.rows = {4, 3};
    table.reloadSections({0});
    EXPECT_EQ(table.numberOfRowsInSection(0), 4);
    // The two added rows have indexes 2 and 3, both 30 high. A fifth row would have added 50
    // instead.
    EXPECT_EQ(table.rectForRowAtIndexPath({1, 0}).top(), before + 30 + 30);
    EXPECT_EQ(table.cellForRowAtIndexPath({1, 0}), below) << "a row of another section keeps its cell";
    // Widget positions are whole numbers while the layout is not: the row moves from 100.01 to
    // 160.01, and its cell sits at 160.
    EXPECT_EQ(below->y(), int(before + 60));
    // A change in the number of sections reloads the whole table.
    source.rows = {1};
    // The source now reports one section where the table had two, so reloading only the named
    // section would leave section 1 behind.
    table.reloadSections({0});
    EXPECT_EQ(table.numberOfSections(), 1);
    EXPECT_EQ(table.totalRowCount(), 1);
}

TEST_F(TableView, AClickOnARowTellsTheDelegate)
{
    source.rows = {5};
    table.reloadData();
    table.show();
    // The click below goes to the native window, which has to exist and be exposed first.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&table));
    UITableViewCell* third = table.cellForRowAtIndexPath({0, 2});
    // Sending the click to the window and not to the cell also tests how it is routed. The cell is
    // a direct child of the top-level table, so its geometry is already in window coordinates.
    QTest::mouseClick(table.windowHandle(), Qt::LeftButton, Qt::NoModifier, third->geometry().center());
    QApplication::processEvents();
    ASSERT_EQ(source.chosen.size(), 1u);
    EXPECT_EQ(source.chosen[0], (NSIndexPath{0, 2}));
    table.allowsSelection = false;
    QTest::mouseClick(table.windowHandle(), Qt::LeftButton, Qt::NoModifier, third->geometry().center());
    QApplication::processEvents();
    // The count stays at one because the second click adds nothing to the list.
    EXPECT_EQ(source.chosen.size(), 1u) << "selection off";
}

TEST_F(TableView, AnAnimatedScrollMovesOnTheVirtualClock)
{
    source.rows = {200};
    table.reloadData();
    table.scrollToRowAtIndexPath({0, 100}, UITableView::ScrollPosition::kMiddle, true);
    EXPECT_TRUE(table.isScrollAnimating());
    // Starting the animation moves nothing by itself; the offset changes only once the virtual
    // clock advances.
    EXPECT_EQ(table.contentOffset().y(), 0);
    driver.advance(*rt, UITableView::kScrollAnimationMs / 2);
    const qreal half = table.contentOffset().y();
    // Only some progress is required halfway, so the test does not depend on the easing curve.
    EXPECT_GT(half, 0);
    // A reload while it runs does not stop it.
    table.reloadData();
    // A full duration on top of the half already run takes the clock past the end.
    driver.advance(*rt, UITableView::kScrollAnimationMs);
    EXPECT_FALSE(table.isScrollAnimating());
    const QRectF r = table.rectForRowAtIndexPath({0, 100});
    // Twenty groups of five rows put row 100 at 20 + 3,400 = 3,420, with its centre at 3,435. The
    // middle of the view is 150, so the scroll should end near offset 3,285.
    EXPECT_NEAR(r.center().y() - table.contentOffset().y(), 150, 0.5);
    EXPECT_NE(table.cellForRowAtIndexPath({0, 100}), nullptr);
}

}  // namespace
