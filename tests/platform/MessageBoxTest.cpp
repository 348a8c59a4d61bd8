// The message-box seam: the program's QMessageBox queue and the tests' scripted stand-in.
#include "ScriptedMessageBox.h"

#include "platform/QtMessageBox.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// Goes through all application widgets, so boxes are found whatever their parent; only visible
// ones count, which makes the result what the user would see right now.
std::vector<QMessageBox*> openBoxes()
{
    std::vector<QMessageBox*> boxes;
    for (QWidget* widget : QApplication::allWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        if (box && box->isVisible())
            boxes.push_back(box);
    }
    return boxes;
}

// Exact text match; returns nullptr when no button matches, and callers click the result directly,
// so the text must be one the box offers.
QAbstractButton* buttonOf(QMessageBox* box, const QString& text)
{
    for (QAbstractButton* button : box->buttons()) {
        if (button->text() == text)
            return button;
    }
    return nullptr;
}

// Five rounds, not one, because a handled reply can post more work (showing the next queued box),
// which needs a later round to run.
void settle()
{
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
}

class QtMessageBoxTest : public testing::Test {
protected:
    void SetUp() override
    {
        window = std::make_unique<QWidget>();
        window->show();
    }
    // Boxes left open by a failed assertion are rejected before the window goes, then settle lets
    // queued replies and deletions finish before the next test.
    void TearDown() override
    {
        for (QMessageBox* box : openBoxes())
            box->reject();
        window.reset();
        settle();
    }

    // Declared before window, so window is destroyed first and the box queue outlives every window
    // it served.
    QtMessageBox boxes;
    std::unique_ptr<QWidget> window;
};

// The second box waits behind the first; the pending count of 2 includes the box on screen.
// Replies are button indices: "No" is 1 of {"Yes", "No"} and "Accept and remember" is 1 of three,
// hence {1, 1} and {2, 1}.
TEST_F(QtMessageBoxTest, QueuedBoxesOfOneWindowShowOneAtATimeInOrder)
{
    std::vector<std::pair<int, int>> replies;
    boxes.ChooseLater(window.get(), MessageBox::Kind::Question, "first", {"Yes", "No"},
                      [&](int button) { replies.emplace_back(1, button); });
    boxes.ChooseLater(window.get(), MessageBox::Kind::Warning, "second", {"Accept once", "Accept and remember", "Cancel"},
                      [&](int button) { replies.emplace_back(2, button); });
    settle();
    auto shown = openBoxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0]->text(), "first");
    // Window-modal and parented to the window: it blocks only that window, not the whole
    // application.
    EXPECT_EQ(shown[0]->windowModality(), Qt::WindowModal);
    EXPECT_EQ(shown[0]->parentWidget(), window.get());
    EXPECT_EQ(boxes.GetPendingCount(), 2);

    buttonOf(shown[0], "No")->click();
    settle();
    shown = openBoxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0]->text(), "second");
    // Buttons stay in the given order whatever the desktop's button layout.
    QStringList texts;
    for (QAbstractButton* button : shown[0]->buttons())
        texts << button->text();
    EXPECT_EQ(texts, (QStringList{"Accept once", "Accept and remember", "Cancel"}));

    buttonOf(shown[0], "Accept and remember")->click();
    settle();
    EXPECT_TRUE(openBoxes().empty());
    EXPECT_EQ(replies, (std::vector<std::pair<int, int>>{{1, 1}, {2, 1}}));
    EXPECT_EQ(boxes.GetPendingCount(), 0);
}

// Escape and the title-bar close both answer the escape index; -1 there picks the last button, so
// with three buttons cases one and four answer 2.
TEST_F(QtMessageBoxTest, EscapeAndTheCloseBoxAnswerTheEscapeButton)
{
    struct Case {
        int escape;
        bool closeBox;
        int expected;
    };
    for (const Case& c : {Case{-1, false, 2}, Case{0, false, 0}, Case{1, true, 1}, Case{-1, true, 2}}) {
        // -5 is no button index, so a box that never replies fails the expectation instead of
        // passing by chance.
        int reply = -5;
        boxes.ChooseLater(window.get(), MessageBox::Kind::Question, "pick", {"a", "b", "c"},
                          [&](int button) { reply = button; }, 0, c.escape);
        settle();
        auto shown = openBoxes();
        ASSERT_EQ(shown.size(), 1u);
        if (c.closeBox)
            shown[0]->close();
        else
            QTest::keyClick(shown[0], Qt::Key_Escape);
        settle();
        EXPECT_EQ(reply, c.expected) << "escape " << c.escape << " close box " << c.closeBox;
    }
}

// Answering "Yes" destroys the window from inside the reply; the queued InformLater for that
// window must then never show or reply, so the count stays 1 and nothing is left pending.
TEST_F(QtMessageBoxTest, AReplyThatClosesItsWindowDropsTheWindowsOtherBoxes)
{
    int replies = 0;
    boxes.AskLater(window.get(), "close?", [&](bool yes) {
        ++replies;
        if (yes)
            window.reset();
    });
    boxes.InformLater(window.get(), "never seen", [&]() { ++replies; });
    settle();
    auto shown = openBoxes();
    ASSERT_EQ(shown.size(), 1u);
    buttonOf(shown[0], "Yes")->click();
    settle();
    EXPECT_EQ(replies, 1);
    EXPECT_TRUE(openBoxes().empty());
    EXPECT_EQ(boxes.GetPendingCount(), 0);
}

// The open box is destroyed with its parent and the waiting one is dropped; neither calls its
// reply, and both leave the pending count.
TEST_F(QtMessageBoxTest, AWindowDestroyedUnderItsOpenBoxGetsNoReply)
{
    int replies = 0;
    boxes.InformLater(window.get(), "shown", [&]() { ++replies; });
    boxes.InformLater(window.get(), "waiting", [&]() { ++replies; });
    settle();
    ASSERT_EQ(openBoxes().size(), 1u);
    window.reset();
    settle();
    EXPECT_EQ(replies, 0);
    EXPECT_TRUE(openBoxes().empty());
    EXPECT_EQ(boxes.GetPendingCount(), 0);
}

// Each window, and the application for nullptr, has its own queue, so the three heads show
// together; an empty reply function is accepted.
TEST_F(QtMessageBoxTest, WindowsHaveQueuesOfTheirOwn)
{
    QWidget other;
    other.show();
    boxes.InformLater(window.get(), "for the window", {});
    boxes.InformLater(&other, "for the other", {});
    boxes.InformLater(nullptr, "for the application", {});
    settle();
    EXPECT_EQ(openBoxes().size(), 3u);
    for (QMessageBox* box : openBoxes())
        box->accept();
    settle();
}

// Ask and Choose block until answered, so each click is posted as a zero-delay timer that runs
// inside the blocking call's own event loop.
TEST_F(QtMessageBoxTest, ChooseWaitsForTheAnswer)
{
    QTimer::singleShot(0, [] {
        auto shown = openBoxes();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0]->windowTitle(), QApplication::applicationDisplayName());
        EXPECT_EQ(shown[0]->icon(), QMessageBox::Warning);
        buttonOf(shown[0], "No")->click();
    });
    EXPECT_FALSE(boxes.Ask(window.get(), "sure?", MessageBox::Kind::Warning));
    // Return presses the default button; the expected 1 matches the last argument given to Choose,
    // so "y" was the default.
    QTimer::singleShot(0, [] { QTest::keyClick(openBoxes().at(0), Qt::Key_Return); });
    EXPECT_EQ(boxes.Choose(window.get(), MessageBox::Kind::Question, "which", {"x", "y", "z"}, 1), 1);
}

TEST(ScriptedMessageBoxTest, AnswersFromTheScriptThenTheFunctionThenEscape)
{
    ScriptedMessageBox script;
    EXPECT_EQ(&MessageBox::Get(), &script);
    script.Answer("Yes");
    EXPECT_TRUE(MessageBox::Get().Ask(nullptr, "one"));
    script.SetAnswerFunction([](const ScriptedMessageBox::Shown& shown) {
        return shown.text == "two" ? QString("b") : QString();
    });
    EXPECT_EQ(MessageBox::Get().Choose(nullptr, MessageBox::Kind::Question, "two", {"a", "b"}), 1);
    EXPECT_FALSE(MessageBox::Get().Ask(nullptr, "three"));
    EXPECT_EQ(script.GetTexts(), (QStringList{"one", "two", "three"}));
    EXPECT_EQ(script.GetShown()[2].answer, "No");
}

// Nothing is answered until the event loop runs. Then "first" takes "No" (0) and destroys the
// window, "second" has no window and takes "OK" (2), and "third" is dropped because its window is
// gone, leaving its answer empty.
TEST(ScriptedMessageBoxTest, QueuedBoxesAreAnsweredLaterInOrderAndDroppedWithTheirWindow)
{
    ScriptedMessageBox script;
    auto window = std::make_unique<QWidget>();
    std::vector<int> replies;
    script.Answer("No");
    script.Answer("OK");
    MessageBox::Get().AskLater(window.get(), "first", [&](bool yes) {
        replies.push_back(yes ? 1 : 0);
        window.reset(); // the answer closes the window: its later boxes go with it
    });
    MessageBox::Get().InformLater(nullptr, "second", [&]() { replies.push_back(2); });
    MessageBox::Get().InformLater(window.get(), "third", [&]() { replies.push_back(3); });
    EXPECT_TRUE(replies.empty());
    EXPECT_EQ(script.GetWaitingCount(), 3);
    settle();
    EXPECT_EQ(replies, (std::vector<int>{0, 2}));
    EXPECT_TRUE(script.GetShown()[2].answer.isEmpty());
}

// Install(nullptr) restores the program's own QtMessageBox as the one Get() returns.
TEST(MessageBoxTest, InstallingNothingGivesTheProgramsBoxes)
{
    MessageBox::Install(nullptr);
    EXPECT_NE(dynamic_cast<QtMessageBox*>(&MessageBox::Get()), nullptr);
}

} // namespace
