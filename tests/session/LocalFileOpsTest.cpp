/*
 * Exercises the local file operations on a fresh temporary folder per test: rename that never
 * replaces, folder creation, recursive remove and paste. Every call returns an errno-style code,
 * with 0 for success, or a result whose error field holds such a code. The fixture provides m_dir
 * plus write, read and q helpers; q turns a filesystem path into the QString the API takes. Paste
 * reports copied and skipped entries. It asks onExists about each existing target and calls
 * progress per step, and a false return from progress cancels the paste.
 */
#include "session/QXLocalFileOps.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

class LocalFileOps : public ::testing::Test {
protected:
    // The temporary directory is created with the fixture and removed with it, so each test starts
    // from an empty m_dir.
    void SetUp() override
    {
        ASSERT_TRUE(m_tmp.isValid());
        m_dir = m_tmp.path().toStdString();
    }
    // Parent folders are not created here, so callers make them first.
    static void write(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }
    static std::string read(const fs::path& p)
    {
        std::ifstream in(p);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static QString q(const fs::path& p) { return QString::fromStdString(p.string()); }

    QTemporaryDir m_tmp;
    fs::path m_dir;
};

// A target that is an existing file or even an empty folder gives EEXIST, and both sources keep
// their content. Names with spaces and a trailing space are fine, and a missing source gives
// ENOENT.
TEST_F(LocalFileOps, RenameNeverReplaces)
{
    write(m_dir / "a.txt", "A");
    write(m_dir / "b.txt", "B");
    fs::create_directory(m_dir / "empty");
    EXPECT_EQ(QXLocalFileOps::RenameNoReplace(q(m_dir / "a.txt"), q(m_dir / "b.txt")), EEXIST);
    EXPECT_EQ(QXLocalFileOps::RenameNoReplace(q(m_dir / "a.txt"), q(m_dir / "empty")), EEXIST);
    EXPECT_EQ(read(m_dir / "a.txt"), "A");
    EXPECT_EQ(read(m_dir / "b.txt"), "B");
    EXPECT_EQ(QXLocalFileOps::RenameNoReplace(q(m_dir / "a.txt"), q(m_dir / "c d ")), 0);
    EXPECT_EQ(read(m_dir / "c d "), "A");
    EXPECT_EQ(QXLocalFileOps::RenameNoReplace(q(m_dir / "missing"), q(m_dir / "x")), ENOENT);
}

// Any existing entry blocks the name, whether it is a folder or a file.
TEST_F(LocalFileOps, MakeFolderFailsOnAnExistingName)
{
    EXPECT_EQ(QXLocalFileOps::MakeFolder(q(m_dir / "New Folder")), 0);
    EXPECT_EQ(QXLocalFileOps::MakeFolder(q(m_dir / "New Folder")), EEXIST);
    write(m_dir / "file", "x");
    EXPECT_EQ(QXLocalFileOps::MakeFolder(q(m_dir / "file")), EEXIST);
}

TEST_F(LocalFileOps, RemoveTakesTreesButOnlyTheLinkOfALinkedFolder)
{
    // keep holds data that only links point to: one link inside tree and one at the top level.
    // Removing them must take the links, never keep's content.
    fs::create_directories(m_dir / "keep" / "deep");
    write(m_dir / "keep" / "deep" / "f", "x");
    fs::create_directories(m_dir / "tree" / "a" / "b");
    write(m_dir / "tree" / "a" / "b" / "f", "x");
    fs::create_directory_symlink(m_dir / "keep", m_dir / "tree" / "link");
    fs::create_directory_symlink(m_dir / "keep", m_dir / "toplink");

    EXPECT_EQ(QXLocalFileOps::Remove(q(m_dir / "toplink")), 0);
    EXPECT_EQ(QXLocalFileOps::Remove(q(m_dir / "tree")), 0);
    EXPECT_FALSE(fs::exists(m_dir / "tree"));
    EXPECT_FALSE(fs::is_symlink(m_dir / "toplink"));
    EXPECT_EQ(read(m_dir / "keep" / "deep" / "f"), "x");

    fs::create_directories(m_dir / "t2" / "x");
    // The callback returns true on its first call and false on its second. The walk then stops
    // with ECANCELED and t2 itself is still there.
    int seen = 0;
    EXPECT_EQ(QXLocalFileOps::Remove(q(m_dir / "t2"), [&](const QString&) { return ++seen < 2; }), ECANCELED);
    EXPECT_TRUE(fs::exists(m_dir / "t2"));
    EXPECT_EQ(QXLocalFileOps::Remove(q(m_dir / "nothing")), ENOENT);
}

TEST_F(LocalFileOps, PasteConflicts)
{
    fs::create_directories(m_dir / "src" / "sub");
    write(m_dir / "src" / "sub" / "f.txt", "new");
    write(m_dir / "one.txt", "one");
    fs::create_directory(m_dir / "dst");
    write(m_dir / "dst" / "one.txt", "old");

    int asked = 0;
    // answer is read each time onExists runs, so changing it between Paste calls switches the
    // reply. asked counts how often the question came.
    QXLocalFileOps::Conflict answer = QXLocalFileOps::Conflict::Skip;
    QXLocalFileOps::PasteHooks hooks;
    hooks.onExists = [&](const QString&) {
        ++asked;
        return answer;
    };

    // Onto itself: skipped, the source intact, nobody asked.
    auto r = QXLocalFileOps::Paste({q(m_dir / "one.txt")}, q(m_dir), hooks);
    EXPECT_EQ(r.error, 0);
    EXPECT_EQ(r.skipped.size(), 1);
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(read(m_dir / "one.txt"), "one");

    // Into itself or below itself: refused, nothing made.
    r = QXLocalFileOps::Paste({q(m_dir / "src")}, q(m_dir / "src" / "sub"), hooks);
    EXPECT_EQ(r.error, EINVAL);
    EXPECT_FALSE(fs::exists(m_dir / "src" / "sub" / "src"));
    r = QXLocalFileOps::Paste({q(m_dir / "src/")}, q(m_dir / "src"), hooks);
    EXPECT_EQ(r.error, EINVAL);

    // An existing target answered No keeps its content; Yes replaces it.
    r = QXLocalFileOps::Paste({q(m_dir / "one.txt")}, q(m_dir / "dst"), hooks);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(r.copied, 0);
    EXPECT_EQ(read(m_dir / "dst" / "one.txt"), "old");
    answer = QXLocalFileOps::Conflict::Overwrite;
    r = QXLocalFileOps::Paste({q(m_dir / "one.txt")}, q(m_dir / "dst"), hooks);
    EXPECT_EQ(r.copied, 1);
    EXPECT_EQ(read(m_dir / "dst" / "one.txt"), "one");
    // Exactly one entry is left in dst, so the overwrite does not leave a partial copy beside the
    // target.
    EXPECT_EQ(std::distance(fs::directory_iterator(m_dir / "dst"), fs::directory_iterator()), 1) << "no part file left";
}

TEST_F(LocalFileOps, PasteCopiesTreesAndLinks)
{
    fs::create_directories(m_dir / "src" / "sub");
    write(m_dir / "src" / "sub" / "f.txt", "data");
    write(m_dir / "outside", "o");
    fs::create_symlink(m_dir / "outside", m_dir / "src" / "ln");
    fs::create_directory(m_dir / "dst");

    // Default hooks are used, so no question is asked. The first source is copied in full and the
    // missing second one sets error to ENOENT, while copied still counts the first.
    const auto r = QXLocalFileOps::Paste({q(m_dir / "src"), q(m_dir / "missing")}, q(m_dir / "dst"), {});
    EXPECT_EQ(r.error, ENOENT);
    EXPECT_EQ(r.copied, 1);
    EXPECT_EQ(read(m_dir / "dst" / "src" / "sub" / "f.txt"), "data");
    ASSERT_TRUE(fs::is_symlink(m_dir / "dst" / "src" / "ln"));
    // A symlink inside the tree is copied as a link with the same target, not as the file it
    // points to.
    EXPECT_EQ(fs::read_symlink(m_dir / "dst" / "src" / "ln"), m_dir / "outside");
}

TEST_F(LocalFileOps, ACancelledPasteRemovesWhatItMade)
{
    fs::create_directories(m_dir / "src" / "a");
    for (int i = 0; i < 5; ++i)
        write(m_dir / "src" / "a" / ("f" + std::to_string(i)), "x");
    fs::create_directory(m_dir / "dst");
    int steps = 0;
    QXLocalFileOps::PasteHooks hooks;
    // progress returns false on its fourth call. The paste then stops with ECANCELED and removes
    // dst/src, which it had already begun.
    hooks.progress = [&](const QString&) { return ++steps < 4; };
    const auto r = QXLocalFileOps::Paste({q(m_dir / "src")}, q(m_dir / "dst"), hooks);
    EXPECT_EQ(r.error, ECANCELED);
    EXPECT_FALSE(fs::exists(m_dir / "dst" / "src"));
}

} // namespace
