// Where session windows open and what they store: edges, defaults, lost monitors, window states.
#include "session/CFramePlacement.h"

#include <QApplication>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

// Edges left, top, right, bottom, i.e. an 800 x 600 window at (10, 20). The second screen lies
// right of the first, starting at x 1920.
const CEnvMng::Rect kDefault{10, 20, 810, 620};
const QList<QRect> kOneScreen{QRect(0, 0, 1920, 1080)};
const QList<QRect> kTwoScreens{QRect(0, 0, 1920, 1080), QRect(1920, 0, 1280, 1024)};

TEST(CFramePlacementTest, EdgesConvertWithoutLosingAPixel)
{
    // Texts are four edges joined by a backquote; ToQRect takes width as right - left, 900 - 100 =
    // 800, and FromQRect adds it back.
    EXPECT_EQ(CFramePlacement::ParseRectText(u"100`50`900`650"), (CEnvMng::Rect{100, 50, 900, 650}));
    EXPECT_EQ(CFramePlacement::ToQRect({100, 50, 900, 650}), QRect(100, 50, 800, 600));
    EXPECT_EQ(CFramePlacement::FromQRect(QRect(100, 50, 800, 600)), (CEnvMng::Rect{100, 50, 900, 650}));
    EXPECT_EQ(CFramePlacement::RectText({-7, 0, 13, 2}), QXString(u"-7`0`13`2"));
    // Missing and unreadable parts are 0.
    EXPECT_EQ(CFramePlacement::ParseRectText(u"100`50"), (CEnvMng::Rect{100, 50, 0, 0}));
    // "a" and "x9" read as 0, and " 7 " reads as 7, so spaces around a number are accepted.
    EXPECT_EQ(CFramePlacement::ParseRectText(u"a`5`x9` 7 "), (CEnvMng::Rect{0, 5, 0, 7}));
    EXPECT_EQ(CFramePlacement::ParseRectText(u""), (CEnvMng::Rect{}));
}

// A stored text without positive area falls back to the default. Off every screen, the window
// moves to the default corner and is clipped to the screen: 1920 - 10 = 1910 and 1080 - 20 = 1060.
// If the default corner is off screen too, it goes to (0, 0) at its stored size of 400 x 300. With
// no default it opens at 1024 x 768 at (40, 40), and with no screens known it opens as stored.
TEST(CFramePlacementTest, ChoosesTheRectangleOfANewWindow)
{
    struct Case {
        const char* what;
        const char16_t* stored;
        CEnvMng::Rect defaultRect;
        QList<QRect> screens;
        QRect expected;
    };
    const Case cases[] = {
        {"never opened: the default edges", u"", kDefault, kOneScreen, QRect(10, 20, 800, 600)},
        {"the stored edges", u"100`50`900`650", kDefault, kOneScreen, QRect(100, 50, 800, 600)},
        {"a short text has no area", u"100`50", kDefault, kOneScreen, QRect(10, 20, 800, 600)},
        {"unreadable numbers", u"a`b`c`d", kDefault, kOneScreen, QRect(10, 20, 800, 600)},
        {"right of left: no area", u"900`50`100`650", kDefault, kOneScreen, QRect(10, 20, 800, 600)},
        {"on the second monitor", u"2000`100`2800`700", kDefault, kTwoScreens, QRect(2000, 100, 800, 600)},
        {"the second monitor is gone", u"2000`100`2800`700", kDefault, kOneScreen, QRect(10, 20, 800, 600)},
        {"gone, and larger than the screen", u"-3000`0`-100`2000", kDefault, kOneScreen, QRect(10, 20, 1910, 1060)},
        {"gone, and the default corner too", u"5000`5000`5400`5300", {3000, 3000, 3800, 3600}, kOneScreen,
         QRect(0, 0, 400, 300)},
        {"no default: a size of its own", u"", {}, kOneScreen, QRect(40, 40, 1024, 768)},
        {"no screen known: as stored", u"5000`5000`5400`5300", kDefault, {}, QRect(5000, 5000, 400, 300)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CFramePlacement::Choose(c.stored, c.defaultRect, c.screens), c.expected) << c.what;
}

// NormalRect returns the restored rectangle whatever the window state, so a maximised or minimised
// window still stores the 320 x 240 at (60, 70), as edges 60`70`380`310.
TEST(CFramePlacementTest, MinimisedAndMaximisedWindowsStoreTheirNormalRectangle)
{
    QWidget window;
    const QRect normal(60, 70, 320, 240);
    CFramePlacement::Apply(&window, normal);
    window.show();
    QApplication::processEvents();
    EXPECT_EQ(CFramePlacement::NormalRect(&window), normal);
    EXPECT_EQ(CFramePlacement::FrameRectText(&window), QXString(u"60`70`380`310"));

    window.showMaximized();
    QApplication::processEvents();
    EXPECT_NE(window.geometry(), normal); // the test means something only if maximising moved it
    EXPECT_EQ(CFramePlacement::NormalRect(&window), normal);

    window.showNormal();
    window.showMinimized();
    QApplication::processEvents();
    EXPECT_EQ(CFramePlacement::NormalRect(&window), normal);
}

} // namespace
