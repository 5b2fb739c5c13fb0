// The tap label: an attachment takes one character of its image's width,
// centred on the line; clicks report the character's UTF-16 index and the
// text; a missing image keeps its place.
#include <QTest>

#include "app/widgets/attributed_tap_label.h"
#include "app/widgets/tests/widget_fixture.h"
#include "app/widgets/theme/ui_image.h"

namespace {

// Clicks on the characters of a tap label and compares the reported indices with positions in its
// string. make() puts a label into the fixture's window, gives it font, size and text, and shows
// it, so a test can ask characterRect() for a point at once. clickAt() sends the click there, and
// the label's tap action appends the index to taps and the text to texts, which the tests then
// read.
class TapLabel : public WidgetFixture {
protected:
    AttributedTapLabel* make(const NSAttributedString& text)
    {
        auto* l = new AttributedTapLabel(window.get());
        l->setObjectName("tapLabel");
        QFont f = l->font();
        f.setPointSizeF(13);
        l->setFont(f);
        l->setTextColor(QColor(255, 255, 255, 204));
        l->setGeometry(20, 40, 440, 24);
        l->setAttributedText(text);
        l->setTapAction([this](int index, const QString& t) {
            taps.push_back(index);
            texts.push_back(t);
        });
        showWindow();
        return l;
    }
    void clickAt(AttributedTapLabel* l, QPointF at)
    {
        // Mouse events take whole pixels, so the point is rounded; the centre of a character
        // leaves room for that.
        QTest::mouseClick(l, Qt::LeftButton, Qt::NoModifier, at.toPoint());
        QApplication::processEvents();
    }
    std::vector<int> taps;
    std::vector<QString> texts;
};

TEST_F(TapLabel, AttachmentTakesItsWidthAndClicksReportIndices)
{
    const QImage image = UIImage::imageNamed("option_open", QSizeF(32, 18));
    NSAttributedString body(QString::fromUtf8("  已连接 connected"));
    NSAttributedString line = NSTextAttachment::attributedStringWithAttachment(image, QSizeF(32, 18), body);
    // The range counts the attachment as index 0: two spaces at 1 and 2, three Chinese characters
    // at 3 to 5, a space at 6, then "connected" at 7 to 15, which is start 7 and length 9.
    NSTextAttachment::addLinkName(line, "tail", 7, 9);
    AttributedTapLabel* l = make(line);
    ASSERT_EQ(l->text().at(0), QChar(0xFFFC));
    EXPECT_EQ(l->text().mid(1), body.string());
    EXPECT_NEAR(l->characterRect(0).width(), 32, 0.5);
    EXPECT_EQ(NSTextAttachment::linkNameAt(line, 8), "tail");
    EXPECT_EQ(NSTextAttachment::linkNameAt(line, 3), "");
    // An index past the end of the text gives an empty name, like one outside the link.
    EXPECT_EQ(NSTextAttachment::linkNameAt(line, 99), "");

    clickAt(l, l->characterRect(0).center());
    clickAt(l, l->characterRect(4).center());
    clickAt(l, l->characterRect(9).center());
    // x = 430 is still inside the 440 wide label, so the tap is reported, but with index -1 as no
    // character lies there.
    clickAt(l, QPointF(430, 12));  // past the text
    ASSERT_EQ(taps.size(), 4u);
    EXPECT_EQ(taps[0], 0);
    EXPECT_EQ(taps[1], 4);
    EXPECT_EQ(taps[2], 9);
    EXPECT_EQ(taps[3], -1);
    EXPECT_EQ(texts[0], line.string());
    save("tap_label_attachment");
}

TEST_F(TapLabel, MissingImageKeepsTheAttachmentsPlace)
{
    NSAttributedString line =
        NSTextAttachment::attributedStringWithAttachment(QImage(), QSizeF(32, 18), NSAttributedString("  off"));
    // The width comes from the size passed with the attachment, so a null image still takes 32.
    AttributedTapLabel* l = make(line);
    EXPECT_TRUE(NSTextAttachment::isAttachmentAt(line, 0));
    EXPECT_NEAR(l->characterRect(0).width(), 32, 0.5);
    clickAt(l, QPointF(10, 12));
    ASSERT_EQ(taps.size(), 1u);
    EXPECT_EQ(taps[0], 0);
}

TEST_F(TapLabel, IndicesAreUtf16Positions)
{
    // An emoji is two UTF-16 units: the character after it is index 3.
    NSAttributedString line(QString::fromUtf8("a\U0001F600bc"));
    AttributedTapLabel* l = make(line);
    clickAt(l, l->characterRect(3).center());
    ASSERT_EQ(taps.size(), 1u);
    EXPECT_EQ(taps[0], 3);
    // An empty action replaces the old one, so the next click adds nothing to taps.
    l->setTapAction({});
    clickAt(l, l->characterRect(3).center());
    EXPECT_EQ(taps.size(), 1u);
}

}  // namespace
