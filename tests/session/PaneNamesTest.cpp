/*
 * Table-driven checks for the pane's name and path helpers and for the selection document. They
 * cover which typed names are safe, how a rename is judged against the rows already listed, the
 * first free new-folder name, joining and parent paths for both string types, the display form of
 * a listed modify time, and the JSON a selection writes. Each row of a table is one input with its
 * expected result, and the text streamed after each expectation names the row that failed.
 */
#include "session/QXFileRow.h"
#include "session/QXPaneNames.h"
#include "session/QXSelectionDoc.h"

#include <gtest/gtest.h>

namespace {

// Builds listing rows with only the name and the file flag set, in the given order. The new-folder
// cases use that order to show that the order of the rows does not matter.
std::vector<QXFileRow> rowsNamed(std::initializer_list<std::pair<const char*, bool>> names)
{
    std::vector<QXFileRow> rows;
    for (const auto& [name, isFile] : names) {
        QXFileRow row;
        row.name = QString::fromUtf8(name);
        row.bFile = isFile;
        rows.push_back(row);
    }
    return rows;
}

TEST(PaneNames, SafeNames)
{
    // Empty names, the two dot names, any slash and an embedded NUL are refused. Three dots, a
    // leading dot, blanks at either end and a backslash pass as ordinary names.
    const struct {
        QString name;
        bool safe;
    } cases[] = {
        {QString(), false},
        {QStringLiteral("."), false},
        {QStringLiteral(".."), false},
        {QStringLiteral("a/b"), false},
        {QStringLiteral("../../etc/passwd"), false},
        {QString(QStringLiteral("a")) + QChar(u'\0') + QStringLiteral("b"), false},
        {QStringLiteral("..."), true},
        {QStringLiteral(".profile"), true},
        {QStringLiteral("blank  "), true},
        {QStringLiteral(" lead"), true},
        {QStringLiteral("a\\b"), true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QXPaneNames::IsSafeName(c.name), c.safe) << c.name.toStdString();
}

TEST(PaneNames, TypedNames)
{
    const auto rows = rowsNamed({{"docs", false}, {"a.txt", true}, {"b.txt", true}});
    using T = QXPaneNames::Typed;
    // Against a folder docs and files a.txt and b.txt, retyping the current name is Unchanged and
    // a name used by any row, file or folder, is Taken. An unsafe name is Invalid, and a trailing
    // blank makes a different, acceptable name. An empty current name still accepts "New" but
    // refuses an empty typed name.
    const struct {
        const char* typed;
        const char* current;
        T expected;
    } cases[] = {
        {"a.txt", "a.txt", T::Unchanged},
        {"c.txt", "a.txt", T::Accept},
        {"b.txt", "a.txt", T::Taken},
        {"docs", "a.txt", T::Taken},
        {"", "a.txt", T::Invalid},
        {".", "a.txt", T::Invalid},
        {"..", "a.txt", T::Invalid},
        {"x/y", "a.txt", T::Invalid},
        {"/", "a.txt", T::Invalid},
        {"a.txt ", "a.txt", T::Accept},
        {"New", "", T::Accept},
        {"", "", T::Invalid},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QXPaneNames::CheckTyped(QString::fromUtf8(c.typed), QString::fromUtf8(c.current), rows), c.expected)
            << c.typed << " <- " << c.current;
}

TEST(PaneNames, NewFolderNameTakesTheFirstUnusedName)
{
    // Numbering starts at 1 after the bare name and fills the lowest gap: with "New Folder" and
    // "New Folder2" present the result is "New Folder1". A file of that name blocks it as a folder
    // does, and a name that differs only in case does not.
    const struct {
        std::vector<QXFileRow> rows;
        const char* expected;
    } cases[] = {
        {rowsNamed({}), "New Folder"},
        {rowsNamed({{"New Folder", false}, {"New Folder1", false}}), "New Folder2"},
        {rowsNamed({{"New Folder1", false}, {"New Folder", false}}), "New Folder2"},
        {rowsNamed({{"New Folder", true}}), "New Folder1"},
        {rowsNamed({{"New Folder", false}, {"New Folder2", false}}), "New Folder1"},
        {rowsNamed({{"new folder", false}}), "New Folder"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QXPaneNames::NewFolderName(c.rows).toStdString(), c.expected);
}

TEST(PaneNames, Paths)
{
    // Joining onto the root adds no second slash, and blanks at the end of a name are kept.
    EXPECT_EQ(QXPaneNames::Join(QXString(u"/"), QXString(u"etc")), QXString(u"/etc"));
    EXPECT_EQ(QXPaneNames::Join(QXString(u"/home/u"), QXString(u"a b ")), QXString(u"/home/u/a b "));
    EXPECT_EQ(QXPaneNames::Join(QStringLiteral("/"), QStringLiteral("tmp")), QStringLiteral("/tmp"));
    // A name from outside never leaves the folder.
    EXPECT_TRUE(QXPaneNames::Join(QXString(u"/home/u"), QXString(u"../x")).IsEmpty());
    // The QString overload refuses a name with a slash the same way, returning an empty string.
    EXPECT_TRUE(QXPaneNames::Join(QStringLiteral("/home/u"), QStringLiteral("a/b")).isEmpty());

    // A remote root is its own parent and an empty remote path stays empty. A local empty path, by
    // contrast, maps to the root.
    const struct {
        const char16_t* path;
        const char16_t* parent;
    } remote[] = {{u"/home/user", u"/home"}, {u"/home", u"/"}, {u"/", u"/"}, {u"/a/b/c", u"/a/b"}, {u"", u""}};
    for (const auto& c : remote)
        EXPECT_EQ(QXPaneNames::RemoteParent(QXString(c.path)), QXString(c.parent));

    const struct {
        const char* path;
        const char* parent;
    } local[] = {{"/home/u", "/home"}, {"/home", "/"}, {"/", "/"}, {"", "/"}};
    for (const auto& c : local)
        EXPECT_EQ(QXPaneNames::LocalParent(QString::fromUtf8(c.path)).toStdString(), c.parent);

    // One level below the root, the containing folder is the root itself.
    EXPECT_EQ(QXPaneNames::FolderOf(QXString(u"/a/b")), QXString(u"/a"));
    EXPECT_EQ(QXPaneNames::FolderOf(QXString(u"/b")), QXString(u"/"));
}

TEST(PaneNames, ModifyText)
{
    // A listed time of 20240102-030405678 is shown as 2024-01-02 03:04:05, with the last three
    // digits dropped. A text cut short, one without the dash, or one with a letter in the date
    // gives an empty string.
    const struct {
        const char* listed;
        const char* shown;
    } cases[] = {
        {"20240102-030405678", "2024-01-02 03:04:05"},
        {"19991231-235959999", "1999-12-31 23:59:59"},
        {"20240102-0304", ""},
        {"2024010203040567", ""},
        {"2024x102-030405678", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QXPaneNames::ModifyText(c.listed, std::strlen(c.listed)).toStdString(), c.shown) << c.listed;
}

TEST(SelectionDoc, KeepsOrderAndExactNames)
{
    // Entries are written in the order they were added, with isfile as 1 or 0. Quotes in paths and
    // names are escaped, trailing blanks are kept and the non-ASCII letter is written as its UTF-8
    // bytes. The document ends with frontqueue set to true.
    QXSelectionDoc doc;
    EXPECT_TRUE(doc.IsEmpty());
    doc.Add(true, QXString(u"/r/b.txt"), QXString(u"b.txt"));
    doc.Add(false, QXString(u"/r/dir \"q\" "), QXString(u"dir \"q\" "));
    doc.Add(true, QXString(u"/r/\u00e4#"), QXString(u"\u00e4#"));
    EXPECT_EQ(doc.Write(), "{\"list\":[{\"isfile\":1,\"path\":\"/r/b.txt\",\"name\":\"b.txt\"},"
                           "{\"isfile\":0,\"path\":\"/r/dir \\\"q\\\" \",\"name\":\"dir \\\"q\\\" \"},"
                           "{\"isfile\":1,\"path\":\"/r/\xc3\xa4#\",\"name\":\"\xc3\xa4#\"}],\"frontqueue\":true}");
}

} // namespace
