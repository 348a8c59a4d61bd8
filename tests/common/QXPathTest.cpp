/*
 * Tests QXPath::Join and IsSafeName on both std::string and QXString inputs. Join puts a name
 * under a folder with exactly one slash and refuses, with an empty result, any name that is empty,
 * ".", "..", or that holds a slash or a NUL. It also refuses an empty folder.
 */
#include "common/QXPath.h"

#include <gtest/gtest.h>

#include <string>

TEST(QXPath, JoinsOnlyNamesThatStayInsideTheFolder)
{
    struct Case {
        std::string dir;
        std::string name;
        std::string joined; // empty: refused
    } cases[] = {
        {"/", "a", "/a"},
        {"/d", "a", "/d/a"},
        {"/d/", "a", "/d/a"},
        {"/d//", "a", "/d/a"},
        {"//", "a", "/a"},
        {"rel", "a b  ", "rel/a b  "},
        {"/d", ".hidden", "/d/.hidden"},
        {"/d", "...", "/d/..."},
        {"/d", "..x", "/d/..x"},
        {"/d", "", ""},
        {"/d", ".", ""},
        {"/d", "..", ""},
        {"/d", "../x", ""},
        {"/d", "loop/..", ""},
        {"/d", "/abs", ""},
        {"/d", std::string("a\0b", 3), ""},
        {"", "a", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(QXPath::Join(c.dir, c.name), c.joined) << c.dir << " + " << c.name;
        EXPECT_EQ(QXPath::Join(QXString(c.dir), QXString(c.name)).ToUtf8(), c.joined) << c.dir << " + " << c.name;
        // IsSafeName agrees with whether Join succeeds, except for an empty folder: there Join
        // refuses even a safe name such as "a".
        EXPECT_EQ(QXPath::IsSafeName(c.name), !c.joined.empty() || c.dir.empty()) << c.name;
        EXPECT_EQ(QXPath::IsSafeName(QXString(c.name)), QXPath::IsSafeName(c.name)) << c.name;
    }
}
