/*
 * Checks where PlaceWindow puts a window and which panel side it reports, given a mode, the full
 * screen and the part of it that panels leave free. A table covers the modes and panel sides on a
 * first screen and on one to its right, and a separate test covers a screen below. Coordinates are
 * global, so a screen's own origin is part of each result.
 */
#include "plugins/deskbridge/placement.h"

#include <gtest/gtest.h>

namespace deskbridge {
namespace {

// 1440 x 900 screens, an 800 x 548 window, origin top left.
TEST(Placement, PanelsAndModesOnAScreen)
{
    // Mode 2 measures from the far corner of the available area: with 830 rows free, x = 1440 -
    // 800 = 640 and y = 830 - 548 = 282. Modes 0 and 1 use the full screen and report no panel:
    // centred is (1440 - 800) / 2 = 320 and (900 - 548) / 2 = 176, although the bottom 70 rows are
    // taken. An unknown mode gives the same result as mode 1.
    struct Row {
        const char* name;
        int64_t mode;
        QRect screen, available;
        QPoint expected;
        PanelSide panel;
    } rows[] = {
        {"bottom panel 70 high", 2, {0, 0, 1440, 900}, {0, 0, 1440, 830}, {640, 282}, PanelSide::kBottom},
        {"right panel 70 wide", 2, {0, 0, 1440, 900}, {0, 0, 1370, 900}, {570, 352}, PanelSide::kRight},
        {"left panel 70 wide", 2, {0, 0, 1440, 900}, {70, 0, 1370, 900}, {640, 352}, PanelSide::kLeft},
        {"no panel", 2, {0, 0, 1440, 900}, {0, 0, 1440, 900}, {640, 352}, PanelSide::kNone},
        {"a top bar is no dock", 2, {0, 0, 1440, 900}, {0, 28, 1440, 872}, {640, 352}, PanelSide::kNone},
        {"centred", 0, {0, 0, 1440, 900}, {0, 0, 1440, 830}, {320, 176}, PanelSide::kNone},
        {"origin corner", 1, {0, 0, 1440, 900}, {0, 0, 1440, 830}, {0, 352}, PanelSide::kNone},
        {"unknown mode", 7, {0, 0, 1440, 900}, {0, 0, 1440, 900}, {0, 352}, PanelSide::kNone},
        {"second screen, bottom panel", 2, {1440, 0, 1440, 900}, {1440, 0, 1440, 830}, {2080, 282}, PanelSide::kBottom},
        {"second screen, right panel", 2, {1440, 0, 1440, 900}, {1440, 0, 1370, 900}, {2010, 352}, PanelSide::kRight},
        {"second screen, left panel", 2, {1440, 0, 1440, 900}, {1510, 0, 1370, 900}, {2080, 352}, PanelSide::kLeft},
        {"second screen, centred", 0, {1440, 0, 1440, 900}, {1440, 0, 1440, 900}, {1760, 176}, PanelSide::kNone},
        {"second screen, origin corner", 1, {1440, 0, 1440, 900}, {1440, 0, 1440, 900}, {1440, 352}, PanelSide::kNone},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Placement at = PlaceWindow(r.mode, r.screen, r.available, QSize(800, 548));
        EXPECT_EQ(at.origin, r.expected);
        EXPECT_EQ(at.panel, r.panel);
    }
}

TEST(Placement, ScreenBelowAnotherKeepsItsOrigin)
{
    // A screen under the first: its y origin is added as its x would be.
    Placement at = PlaceWindow(2, QRect(0, 900, 1440, 900), QRect(0, 900, 1440, 830), QSize(800, 548));
    // 640 is 1440 - 800, and 1182 is the screen's top at 900 plus 830 - 548 = 282.
    EXPECT_EQ(at.origin, QPoint(640, 1182));
}

}  // namespace
}  // namespace deskbridge
