/*
 * Widget tests for QXComplexInput, which holds a QXCIComboBox and shows its items in a
 * CQXComboPopWnd popup. The suite loads the colour table once. Each test shows a fresh input and
 * waits for it to be exposed, so mouse, key and grab calls reach a real window. The helpers reach
 * the box, the popup and its content; Open counts only when both the box and the popup window
 * agree it is shown. Tests drive the selector by mouse, keyboard and the accessibility action,
 * check scrolling of long lists and compare drawn pixels with the table's colours.
 */
#include "controls/CQXComboPopWnd.h"
#include "controls/CQXComboPopupContent.h"
#include "controls/QXCIComboBox.h"
#include "controls/QXComplexInput.h"
#include "controls/QXResMngr.h"

#include <QAccessible>
#include <QDir>
#include <QPainter>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

class SelectorTest : public testing::Test {
protected:
    // Loaded once for the suite; the drawing test compares pixels against this table.
    static void SetUpTestSuite() { ASSERT_TRUE(QXResMngr::GetInstance().LoadColorTable()); }

    void SetUp() override
    {
        m_input.move(20, 20);
        // The height comes from the widget's own size hint, and the width is fixed at 240 for the
        // layout checks.
        m_input.resize(240, m_input.sizeHint().height());
        m_input.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_input));
    }

    void Add(std::initializer_list<const char16_t*> items)
    {
        for (const char16_t* item : items)
            ASSERT_EQ(m_input.Command(u"additem", item), QXString(u"true"));
    }

    QXString Value() { return m_input.Command(u"cursel", u"value"); }
    QXCIComboBox& Box() { return *m_input.GetComboBox(); }
    CQXComboPopWnd* Popup() { return Box().GetPopup(); }
    // There is no content until a popup exists, so callers get nullptr before the first open.
    CQXComboPopupContent* Content() { return Popup() ? Popup()->Content() : nullptr; }
    // Checking both the box's flag and the window's visibility catches the two falling out of
    // step.
    bool Open() { return Box().IsPopupShown() && Popup() && Popup()->isVisible(); }

    QXComplexInput m_input;
};

TEST_F(SelectorTest, MouseOpensTheListAndChoosesAnItem)
{
    Add({u"a0`Alpha`A", u"a1`Alpha one`A", u"b0`Beta`B"});
    m_input.Command(u"select", u"A`0");
    QSignalSpy changed(&m_input, &QXComplexInput::selectionChanged);

    QTest::mouseClick(&m_input, Qt::LeftButton, {}, m_input.rect().center());
    ASSERT_TRUE(Open());
    // Rows: header A, Alpha, Alpha one, header B, Beta.
    ASSERT_EQ(Content()->Rows().size(), 5u);
    // Row numbers count group headers, so the current item a0 is row 1.
    EXPECT_EQ(Content()->HotRow(), 1) << "the current item is marked";
    // The popup opens right below the input, in global coordinates, at the input's width.
    EXPECT_EQ(Popup()->geometry().topLeft(), m_input.mapToGlobal(QPoint(0, m_input.height())));
    EXPECT_EQ(Popup()->width(), m_input.width());

    // A header cannot be chosen.
    QTest::mouseClick(Content()->viewport(), Qt::LeftButton, {}, Content()->RowRect(3).center());
    EXPECT_TRUE(Open());
    EXPECT_EQ(changed.count(), 0);

    QTest::mouseMove(Content()->viewport(), Content()->RowRect(4).center());
    EXPECT_EQ(Content()->HotRow(), 4);
    QTest::mouseClick(Content()->viewport(), Qt::LeftButton, {}, Content()->RowRect(4).center());
    EXPECT_FALSE(Open());
    EXPECT_FALSE(Popup()->isVisible());
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(Value(), QXString(u"b0"));
    EXPECT_EQ(m_input.Command(u"cursel", u"disp"), QXString(u"Beta"));

    // The next click opens it again at once.
    QTest::mouseClick(&m_input, Qt::LeftButton, {}, m_input.rect().center());
    EXPECT_TRUE(Open());
    // On reopening, the hot row starts at the current item, now b0 on row 4.
    EXPECT_EQ(Content()->HotRow(), 4);
}

TEST_F(SelectorTest, KeyboardOpensMovesAndChooses)
{
    Add({u"a0`Alpha`A", u"a1`Alpha one`A", u"b0`Beta`B"});
    m_input.Command(u"select", u"A`0");
    QSignalSpy changed(&m_input, &QXComplexInput::selectionChanged);

    // F4 opens the list from the closed box.
    QTest::keyClick(&m_input, Qt::Key_F4);
    ASSERT_TRUE(Open());
    QTest::keyClick(Content(), Qt::Key_Down);
    EXPECT_EQ(Content()->HotRow(), 2);
    QTest::keyClick(Content(), Qt::Key_Down);
    EXPECT_EQ(Content()->HotRow(), 4) << "the header between is skipped";
    QTest::keyClick(Content(), Qt::Key_Down);
    EXPECT_EQ(Content()->HotRow(), 4) << "the mark stays at the end";
    QTest::keyClick(Content(), Qt::Key_Return);
    EXPECT_FALSE(Open());
    EXPECT_EQ(Value(), QXString(u"b0"));
    EXPECT_EQ(changed.count(), 1);

    // Escape closes without a choice; one key opens again.
    QTest::keyClick(&m_input, Qt::Key_Down, Qt::AltModifier);
    ASSERT_TRUE(Open());
    // Moving with Up and then pressing Escape must leave b0 current and send no change signal.
    QTest::keyClick(Content(), Qt::Key_Up);
    QTest::keyClick(Content(), Qt::Key_Escape);
    EXPECT_FALSE(Open());
    EXPECT_FALSE(Popup()->isVisible());
    EXPECT_EQ(Value(), QXString(u"b0"));
    EXPECT_EQ(changed.count(), 1);

    // Space opens the closed box, and inside the list Space chooses the hot row.
    QTest::keyClick(&m_input, Qt::Key_Space);
    ASSERT_TRUE(Open());
    QTest::keyClick(Content(), Qt::Key_Home);
    // Home goes to the first item row, 1, not to the header on row 0.
    EXPECT_EQ(Content()->HotRow(), 1);
    QTest::keyClick(Content(), Qt::Key_Space);
    EXPECT_EQ(Value(), QXString(u"a0"));
    EXPECT_EQ(changed.count(), 2);

    // Plain Down on the closed box opens nothing.
    QTest::keyClick(&m_input, Qt::Key_Down);
    EXPECT_FALSE(Open());
}

TEST_F(SelectorTest, ClickOnTheBoxWhileOpenClosesIt)
{
    Add({u"a0`Alpha`A"});
    QTest::mouseClick(&m_input, Qt::LeftButton, {}, m_input.rect().center());
    ASSERT_TRUE(Open());
    QTest::mouseClick(&m_input, Qt::LeftButton, {}, m_input.rect().center());
    EXPECT_FALSE(Open());
    EXPECT_FALSE(Popup()->isVisible());
    QTest::mouseClick(&m_input, Qt::LeftButton, {}, m_input.rect().center());
    EXPECT_TRUE(Open());
}

TEST_F(SelectorTest, LongListsScroll)
{
    // 40 items in one group give 41 rows with the header.
    for (int i = 0; i < 40; ++i) {
        const QXString item = QXString::Format(u"id%d`Session %d`G", i, i);
        ASSERT_EQ(m_input.Command(u"additem", item), QXString(u"true"));
    }
    m_input.Command(u"select", u"G`0");
    QTest::keyClick(&m_input, Qt::Key_F4);
    ASSERT_TRUE(Open());
    const int rowHeight = Content()->RowHeight();
    // The popup height is capped at the visible-row limit plus 2 pixels for its frame.
    EXPECT_LE(Popup()->height(), rowHeight * CQXComboPopWnd::kMaxVisibleRows + 2);
    EXPECT_GT(Content()->verticalScrollBar()->maximum(), 0);
    // The scroll range is exactly the part of the content that does not fit in the viewport.
    EXPECT_EQ(Content()->verticalScrollBar()->maximum(), Content()->ContentHeight() - Content()->viewport()->height());

    QTest::keyClick(Content(), Qt::Key_End);
    const int last = static_cast<int>(Content()->Rows().size()) - 1;
    EXPECT_EQ(Content()->HotRow(), last);
    // End scrolls until the last row lies wholly inside the viewport.
    EXPECT_TRUE(Content()->viewport()->rect().contains(Content()->RowRect(last)));
    QTest::keyClick(Content(), Qt::Key_PageUp);
    EXPECT_LT(Content()->HotRow(), last);
    EXPECT_TRUE(Content()->viewport()->rect().contains(Content()->RowRect(Content()->HotRow())));
    QTest::keyClick(Content(), Qt::Key_End);
    // The keypad Enter chooses just as Return does, so the last item id39 becomes current.
    QTest::keyClick(Content(), Qt::Key_Enter);
    EXPECT_EQ(Value(), QXString(u"id39"));
}

TEST_F(SelectorTest, AccessibleByName)
{
    // The input must take focus by Tab so keyboard users can reach it.
    EXPECT_TRUE(m_input.focusPolicy() & Qt::TabFocus);
    QAccessibleInterface* acc = QAccessible::queryAccessibleInterface(&m_input);
    ASSERT_NE(acc, nullptr);
    EXPECT_EQ(acc->role(), QAccessible::ComboBox);
    EXPECT_EQ(acc->text(QAccessible::Name), QStringLiteral("Used Session"));
    Add({u"a0`Alpha`A"});
    m_input.Command(u"select", u"A`0");
    // The accessible value is the current item's name, not its value.
    EXPECT_EQ(acc->text(QAccessible::Value), QStringLiteral("Alpha"));
    // A screen reader opens the list through the action.
    ASSERT_NE(acc->actionInterface(), nullptr);
    acc->actionInterface()->doAction(QAccessibleActionInterface::showMenuAction());
    EXPECT_TRUE(Open());
}

// Draws the selector closed, hovered and open, checks the colours from the table and
// keeps the pictures under the build folder to look at.
TEST_F(SelectorTest, DrawsWithTheTableColours)
{
    const QXResMngr& res = QXResMngr::GetInstance();
    Add({u"a0`Local demo`Default", u"a1`Backup server`Default", u"w0`Build host`Work", u"w1`Web (staging)`Work"});
    m_input.Command(u"select", u"Work`0");
    // The closed box is grabbed once, and the same image is used for the colour checks and for the
    // saved picture.
    const QImage closed = m_input.grab().toImage();
    // The corner pixel must have table colour 21 and an inner pixel colour 20.
    EXPECT_EQ(QColor(closed.pixel(0, 0)), res.GetQColor(21));
    EXPECT_EQ(QColor(closed.pixel(2, 2)), res.GetQColor(20));
    // The arrow sits in the button at the right, the bold text at the left.
    auto inked = [&](const QRect& area) {
        int n = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                n += QColor(closed.pixel(x, y)) != res.GetQColor(20);
        return n;
    };
    // The areas are shrunk from the edges, so the frame is not counted as ink.
    EXPECT_GT(inked(Box().GetButtonRect().adjusted(1, 2, -1, -2)), 8);
    EXPECT_GT(inked(Box().GetTextRect().adjusted(1, 2, 0, -2)), 30);

    // A synthetic enter event gives the hover state without moving a real cursor.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), m_input.mapToGlobal(QPointF(5, 5)));
    QApplication::sendEvent(&m_input, &enter);
    const QImage hovered = m_input.grab().toImage();
    EXPECT_EQ(QColor(hovered.pixel(2, 2)), res.GetQColor(24));
    // Leaving again before the click keeps the hover look out of the later open state.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&m_input, &leave);

    QTest::mouseClick(&m_input, Qt::LeftButton, {}, m_input.rect().center());
    ASSERT_TRUE(Open());
    // Hovering row 2 makes it the hot row while Build host on row 4 stays selected, so the two
    // colours can be told apart.
    QTest::mouseMove(Content()->viewport(), Content()->RowRect(2).center());
    const QImage list = Popup()->grab().toImage();
    EXPECT_EQ(QColor(list.pixel(0, 0)), res.GetQColor(78));
    // Rows: Default, Local demo, Backup server (hot), Work, Build host (selected), Web.
    const int inset = 1 + 2; // frame, then a point left of any text
    // RowRect is in viewport coordinates, so 1 is added for the popup's frame to reach the same
    // row in the popup's image.
    EXPECT_EQ(QColor(list.pixel(inset, 1 + Content()->RowRect(0).center().y())), res.GetQColor(71));
    EXPECT_EQ(QColor(list.pixel(inset, 1 + Content()->RowRect(2).center().y())), res.GetQColor(74));
    EXPECT_EQ(QColor(list.pixel(inset, 1 + Content()->RowRect(4).center().y())), res.GetQColor(76));
    EXPECT_EQ(QColor(list.pixel(inset, 1 + Content()->RowRect(5).center().y())), res.GetQColor(70));

    ASSERT_TRUE(QDir().mkpath(QStringLiteral(QX_SHOT_DIR)));
    closed.save(QStringLiteral(QX_SHOT_DIR "/selector-closed.png"));
    // The saved open picture stacks the hovered box over the grabbed list, as they appear on
    // screen.
    QImage open(closed.width(), closed.height() + list.height(), QImage::Format_ARGB32);
    open.fill(Qt::transparent);
    QPainter p(&open);
    p.drawImage(0, 0, hovered);
    p.drawImage(0, closed.height(), list);
    p.end();
    open.save(QStringLiteral(QX_SHOT_DIR "/selector-open.png"));
}

} // namespace
