/*
 * Tests for QXCIComboBox through its text command interface and its helper accessors. Parameters
 * are back-quote separated: additem takes value, name and group; select takes group and index;
 * delitem takes value and group; cursel reads a field of the current item. The run helper plays a
 * script on a fresh box and, after every step, checks the command's reply and the current value.
 * Further tests cover keeping the current item across deletes, group order, the JSON list sent to
 * the popup, hover states, parsing of popup replies and the text and button rectangles.
 */
#include "controls/QXCIComboBox.h"

#include <rapidjson/document.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Step {
    const char16_t* verb;
    const char16_t* param;
    const char16_t* result;
    const char16_t* value; // "cursel" "value" afterwards
};

struct Script {
    const char* name;
    std::vector<Step> steps;
};

// Each script gets a new box, so no items or selection carry over from the previous script.
void run(const Script& script)
{
    QXCIComboBox box;
    box.Create(nullptr, QRect(0, 0, 200, 24));
    int n = 0;
    for (const Step& s : script.steps) {
        EXPECT_EQ(box.Command(s.verb, s.param), QXString(s.result))
            << script.name << " step " << n << ": " << QXString(s.verb).ToUtf8() << " " << QXString(s.param).ToUtf8();
        // The current value is read through the cursel command itself, so any step that changes it
        // by mistake shows up at once.
        EXPECT_EQ(box.Command(u"cursel", u"value"), QXString(s.value)) << script.name << " step " << n;
        ++n;
    }
}

TEST(QXCIComboBoxCommands, AsATable)
{
    const Script scripts[] = {
        {"add, select, read",
         {{u"additem", u"id1`One`G", u"true", u""},
          {u"additem", u"id2`Two`G", u"true", u""},
          {u"select", u"G`1", u"", u"id2"},
          {u"cursel", u"disp", u"Two", u"id2"},
          {u"cursel", u"other", u"", u"id2"},
          {u"select", u"G`0", u"", u"id1"}}},
        {"too few fields",
         {{u"additem", u"id1`One", u"false", u""},
          {u"additem", u"", u"false", u""},
          {u"select", u"One`0", u"", u""},
          {u"delitem", u"id1", u"false", u""}}},
        {"positions are checked before anything changes",
         {{u"additem", u"id1`One`G", u"true", u""},
          {u"select", u"G`0", u"", u"id1"},
          {u"select", u"G`1", u"", u"id1"},
          {u"select", u"G`-1", u"", u"id1"},
          {u"select", u"G`x", u"", u"id1"},
          {u"select", u"G` 0", u"", u"id1"},
          {u"select", u"G`", u"", u"id1"},
          {u"select", u"G0", u"", u"id1"},
          {u"select", u"Other`0", u"", u"id1"},
          {u"select", u"G`99999999999999999999", u"", u"id1"},
          {u"select", u"", u"", u""}}},
        {"verbs match exactly",
         {{u"additem", u"id1`One`G", u"true", u""},
          {u"Select", u"G`0", u"", u""},
          {u"select ", u"G`0", u"", u""},
          {u"bogus", u"x", u"", u""},
          {u"ADDITEM", u"a`b`c", u"", u""}}},
        {"delete by value within the group",
         {{u"additem", u"id1`One`G", u"true", u""},
          {u"additem", u"id1`One`H", u"true", u""},
          {u"delitem", u"id1`Other", u"false", u""},
          {u"delitem", u"id2`G", u"false", u""},
          {u"delitem", u"id1`G", u"true", u""},
          {u"delitem", u"id1`G", u"false", u""},
          {u"select", u"H`0", u"", u"id1"}}},
        {"a back-quote in the name stays in the name",
         {{u"additem", u"id1`a`b`G", u"true", u""},
          {u"select", u"G`0", u"", u"id1"},
          {u"cursel", u"disp", u"a`b", u"id1"},
          {u"delitem", u"id1`G", u"true", u""}}},
        {"groups named like the box's own words are ordinary",
         {{u"additem", u"g1`In groups`groups", u"true", u""},
          {u"additem", u"i1`In items`items", u"true", u""},
          {u"select", u"groups`0", u"", u"g1"},
          {u"select", u"items`0", u"", u"i1"},
          {u"select", u"groups`1", u"", u"i1"}}},
        {"an item without group can be chosen",
         {{u"additem", u"n1`No group`", u"true", u""},
          {u"select", u"`0", u"", u"n1"},
          {u"delitem", u"n1`", u"true", u""}}},
    };
    for (const Script& s : scripts)
        run(s);
}

TEST(QXCIComboBoxCommands, DeletingKeepsTheCurrentItem)
{
    // Group G holds a, b, c; b is current.
    struct Case {
        const char16_t* del;
        const char16_t* value; // current value afterwards
        int index;
        const char16_t* text;
    };
    const Case cases[] = {
        {u"a`G", u"b", 0, u"B"},  // an earlier item: the index moves
        {u"b`G", u"", -1, u""},   // the current item: nothing is current
        {u"c`G", u"b", 1, u"B"},  // a later item: nothing moves
        {u"a`H", u"b", 1, u"B"},  // another group
        {u"x`G", u"b", 1, u"B"},  // no such item
    };
    for (const Case& c : cases) {
        QXCIComboBox box;
        box.Create(nullptr, QRect(0, 0, 200, 24));
        // Value "a" is in both G and H, so deleting from H must not touch G.
        for (const char16_t* add : {u"a`A`G", u"b`B`G", u"c`C`G", u"a`A`H"})
            ASSERT_EQ(box.Command(u"additem", add), QXString(u"true"));
        // Selecting G index 1 makes b current with index 1.
        box.Command(u"select", u"G`1");
        box.Command(u"delitem", c.del);
        const std::string what = QXString(c.del).ToUtf8();
        EXPECT_EQ(box.Command(u"cursel", u"value"), QXString(c.value)) << what;
        EXPECT_EQ(box.GetCurrentIndex(), c.index) << what;
        EXPECT_EQ(box.GetText(), QXString(c.text)) << what;
        // Exactly the current item carries the selected mark in the popup's list.
        rapidjson::Document doc;
        doc.Parse(box.BuildListDocument().ToUtf8().c_str());
        int marked = 0;
        // Counts the select flags across every group's items; exactly one is set when an item is
        // current, none otherwise.
        for (const auto& group : doc["list"].GetArray())
            for (const auto& item : group["list"].GetArray())
                marked += item["select"].GetInt();
        EXPECT_EQ(marked, c.index >= 0 ? 1 : 0) << what;
    }
}

TEST(QXCIComboBoxCommands, GroupsInTheOrderOfTheirFirstItem)
{
    QXCIComboBox box;
    box.Create(nullptr, QRect(0, 0, 200, 24));
    for (const char16_t* add : {u"1`x`B", u"2`y`A", u"3`z`B", u"4`w`"})
        box.Command(u"additem", add);
    // Groups keep the order in which their first item arrived, and the empty group is last because
    // its item came last.
    EXPECT_EQ(box.GetGroups(), (std::vector<QXString>{u"B", u"A", u""}));
    // A group whose last item goes leaves the list; coming back it is new again.
    box.Command(u"delitem", u"1`B");
    box.Command(u"delitem", u"3`B");
    EXPECT_EQ(box.GetGroups(), (std::vector<QXString>{u"A", u""}));
    box.Command(u"additem", u"5`v`B");
    // Deleting both of B's items drops the group; adding to B again puts it at the end.
    EXPECT_EQ(box.GetGroups(), (std::vector<QXString>{u"A", u"", u"B"}));
}

TEST(QXCIComboBoxCommands, ListDocumentForThePopup)
{
    QXCIComboBox box;
    box.Create(nullptr, QRect(0, 0, 200, 24));
    for (const char16_t* add : {u"1`One`Work", u"2`Two \"q\"`Home", u"3`Three`Work"})
        box.Command(u"additem", add);
    box.Command(u"select", u"Work`1");
    rapidjson::Document doc;
    // The popup document has the current group and index, then one entry per group with its name,
    // a group type and its items. Each item carries its value, name, type and select flag.
    doc.Parse(box.BuildListDocument().ToUtf8().c_str());
    ASSERT_FALSE(doc.HasParseError());
    EXPECT_STREQ(doc["selgrp"].GetString(), "Work");
    EXPECT_EQ(doc["selidx"].GetInt(), 1);
    const auto& list = doc["list"];
    ASSERT_EQ(list.Size(), 2u);
    EXPECT_STREQ(list[0]["disp"].GetString(), "Work");
    EXPECT_EQ(list[0]["type"].GetInt(), QXCIComboBox::kTypeGroup);
    ASSERT_EQ(list[0]["list"].Size(), 2u);
    EXPECT_STREQ(list[0]["list"][1]["value"].GetString(), "3");
    EXPECT_EQ(list[0]["list"][1]["select"].GetInt(), 1);
    EXPECT_EQ(list[0]["list"][0]["select"].GetInt(), 0);
    EXPECT_EQ(list[0]["list"][0]["type"].GetInt(), QXCIComboBox::kTypeItem);
    // A name with double quotes must survive as valid JSON, which the parse above checks.
    EXPECT_STREQ(list[1]["list"][0]["disp"].GetString(), "Two \"q\"");

    box.Command(u"select", u"");
    doc.Parse(box.BuildListDocument().ToUtf8().c_str());
    // Clearing the selection gives -1 as the selected index.
    EXPECT_EQ(doc["selidx"].GetInt(), -1);
}

TEST(QXCIComboBoxCommands, HoverAndButtonStates)
{
    QXCIComboBox box;
    box.Create(nullptr, QRect(0, 0, 200, 24));
    struct Step {
        const char16_t* verb;
        const char16_t* param;
        int hover;
    };
    // Focus gives 1 and losing focus 0. Button down gives 2 and up returns to 1, even when up
    // repeats. Losing focus resets to 0 even while the button state was set, and text other than
    // "true" leaves it at 0 here.
    const Step steps[] = {
        {u"focus", u"true", 1},      {u"focus", u"false", 0},     {u"focus", u"yes", 0},
        {u"mouselbtn", u"down", 2},  {u"mouselbtn", u"up", 1},    {u"mouselbtn", u"up", 1},
        {u"focus", u"false", 0},     {u"mouselbtn", u"down", 2},  {u"focus", u"true", 1},
    };
    for (const Step& s : steps) {
        // These verbs always reply with empty text.
        EXPECT_EQ(box.Command(s.verb, s.param), QXString());
        EXPECT_EQ(box.GetHoverState(), s.hover) << QXString(s.verb).ToUtf8() << " " << QXString(s.param).ToUtf8();
    }
    EXPECT_FALSE(box.IsPopupShown()) << "without a host window there is nothing to open";
}

TEST(QXCIComboBoxPopupReply, OnlyAnExistingItemIsTaken)
{
    struct Case {
        const char* name;
        int code;
        const char* json;
        const char16_t* value;
        int notified;
    };
    // Only reply code 1 with an object whose group is a known string and whose index is an integer
    // inside that group changes the item and notifies once. Every other case leaves a1 current.
    const Case cases[] = {
        {"a choice", 1, R"({"selgrp":"B","selidx":0})", u"b0", 1},
        {"index past the end", 1, R"({"selgrp":"A","selidx":99})", u"a1", 0},
        {"negative index", 1, R"({"selgrp":"A","selidx":-1})", u"a1", 0},
        {"unknown group", 1, R"({"selgrp":"Nope","selidx":0})", u"a1", 0},
        {"index as text", 1, R"({"selgrp":"A","selidx":"0"})", u"a1", 0},
        {"group as number", 1, R"({"selgrp":1,"selidx":0})", u"a1", 0},
        {"no index", 1, R"({"selgrp":"A"})", u"a1", 0},
        {"not an object", 1, "[0]", u"a1", 0},
        {"unparsable", 1, "{\"selgrp\":", u"a1", 0},
        {"empty", 1, "", u"a1", 0},
        {"closed without a choice", 0, "", u"a1", 0},
    };
    for (const Case& c : cases) {
        QXCIComboBox box;
        box.Create(nullptr, QRect(0, 0, 200, 24));
        int notified = 0;
        box.SetChangeListener([&] { ++notified; });
        for (const char16_t* add : {u"a0`A0`A", u"a1`A1`A", u"b0`B0`B"})
            box.Command(u"additem", add);
        box.Command(u"select", u"A`1");
        // The reply goes through the popup delegate, just as the real popup would report its
        // result.
        box.PopupDelegate().PopupReturn(c.code, QXString(c.json));
        EXPECT_EQ(box.Command(u"cursel", u"value"), QXString(c.value)) << c.name;
        EXPECT_EQ(notified, c.notified) << c.name;
        // Whatever the reply, the popup counts as closed and the hover state is back at 0.
        EXPECT_FALSE(box.IsPopupShown()) << c.name;
        EXPECT_EQ(box.GetHoverState(), 0) << c.name;
    }
}

TEST(QXCIComboBoxLayout, TextAndButtonRectangles)
{
    QXCIComboBox box;
    box.Create(nullptr, QRect(0, 0, 200, 24));
    // For 200 × 24: a one-pixel frame leaves height 22. The 20-wide button ends at the inner right
    // edge, 200 − 1 − 20 = 179, and the text runs from 2 to 179, so its width is 177.
    EXPECT_EQ(box.GetTextRect(), QRect(2, 1, 177, 22));
    EXPECT_EQ(box.GetButtonRect(), QRect(179, 1, 20, 22));
    box.SetRect(QRect(0, 0, 10, 2));
    // When the box is too small, the text width stops at 0 and the button never moves to a
    // negative x.
    EXPECT_EQ(box.GetTextRect().width(), 0);
    EXPECT_GE(box.GetButtonRect().x(), 0);
}

} // namespace
