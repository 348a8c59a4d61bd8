/*
 * Checks QXResMngr's colour table, image cache and file-icon cache through their public calls.
 * Colour tests load JSON written into temporary folders and read keys back. Image tests use
 * ScopedHome to point the program's home at a temporary folder, then count disk reads with
 * GetImageLoadCount. Icon tests count lookups with GetIconLookupCount. Each test builds its own
 * QXResMngr, except the last, which goes through the shared instance.
 */
#include "common/CQXDirMng.h"
#include "controls/QXResMngr.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace {

// QX_SOURCE_DIR comes from the build; shipped images are copied out of its resources/img folder.
const std::string kSource = QX_SOURCE_DIR;

// The ofstream is a temporary, so it is flushed and closed at the end of its statement and the
// file is complete before the path is returned.
std::string writeFile(const QTemporaryDir& dir, const std::string& name, const std::string& text)
{
    const std::string path = dir.path().toStdString() + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// Points the program's places at another folder for one test.
class ScopedHome {
public:
    // Refresh is called after each setenv so CQXDirMng takes up the new QXSFTP_HOME. The
    // destructor restores the saved value the same way, so later tests see the original places
    // again.
    explicit ScopedHome(const QString& home) : m_previous(std::getenv("QXSFTP_HOME"))
    {
        setenv("QXSFTP_HOME", home.toUtf8().constData(), 1);
        CQXDirMng::GetInstance().Refresh();
    }
    ~ScopedHome()
    {
        setenv("QXSFTP_HOME", m_previous.c_str(), 1);
        CQXDirMng::GetInstance().Refresh();
    }

private:
    std::string m_previous;
};

TEST(QXResMngrColours, ShippedTableHoldsEveryKeyInUse)
{
    QXResMngr res;
    ASSERT_TRUE(res.LoadColorTable()); // from the program's config place
    // Caption 0-2, panes 3-5, progress 6-10, caption popup 11-13, selector 20-24, its list 70-78.
    const int keys[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 20, 21, 22, 24,
                        70, 71, 72, 73, 74, 75, 76, 77, 78};
    for (int key : keys)
        EXPECT_TRUE(res.HasColor(key)) << "colour " << key;
    // Text must stand out from the background it is drawn on.
    const std::pair<int, int> pairs[] = {{1, 0}, {4, 3}, {4, 5}, {8, 7}, {10, 6}, {10, 9}, {12, 11},
                                         {12, 13}, {22, 20}, {22, 24}, {72, 71}, {73, 70}, {75, 74}, {77, 76}};
    for (auto [text, back] : pairs) {
        // QColor lightness runs from 0 to 255, so a gap above 90 means, for example, that text at
        // 230 needs a background at 139 or below.
        const int diff = std::abs(res.GetQColor(text).lightness() - res.GetQColor(back).lightness());
        EXPECT_GT(diff, 90) << "text " << text << " on " << back;
    }
}

TEST(QXResMngrColours, EntriesAsTheFileGivesThem)
{
    // Each entry probes one parsing rule; the checks below pin down which entries are kept,
    // skipped or cut down.
    QTemporaryDir dir;
    const std::string path = writeFile(dir, "c.json", R"({"list":[
        {"key":1,"rgb":"255:0:0"},
        {"key":2,"rgb":"10:20"},
        {"key":3,"rgb":"300:0:0"},
        {"key":4,"rgb":"1:2:3"},
        {"key":4,"rgb":"4:5:6"},
        {"key":5,"rgb":"a:b:c"},
        {"key":6,"rgb":"0:128:255:9"},
        {"key":"7","rgb":"1:1:1"},
        {"key":8},
        {"key":-2,"rgb":"0:0:1"}
    ]})");
    QXResMngr res;
    ASSERT_TRUE(res.LoadColorTable(QXString(path)));
    // GetColor packs the channels with red in the low byte, so 255:0:0 reads as 0x0000FF.
    EXPECT_EQ(res.GetColor(1), 0x0000FFu);
    EXPECT_EQ(res.GetQColor(1), QColor(Qt::red));
    EXPECT_FALSE(res.HasColor(2)) << "two fields are skipped";
    EXPECT_EQ(res.GetColor(2), 0u);
    // A channel above 255 is not rejected but keeps its low eight bits: 300 is 0x12C, which leaves
    // 0x2C, that is 44.
    EXPECT_EQ(res.GetQColor(3), QColor(44, 0, 0));
    EXPECT_EQ(res.GetQColor(4), QColor(4, 5, 6)) << "the later entry wins";
    EXPECT_FALSE(res.HasColor(5));
    // Only the first three fields count; the fourth, 9, is ignored.
    EXPECT_EQ(res.GetQColor(6), QColor(0, 128, 255));
    // Entries whose key is a string, or that lack "rgb", are skipped, while a negative key is
    // kept.
    EXPECT_FALSE(res.HasColor(7));
    EXPECT_FALSE(res.HasColor(8));
    EXPECT_EQ(res.GetQColor(-2), QColor(0, 0, 1));
    EXPECT_EQ(res.GetColor(99), 0u) << "an absent key reads black";
}

TEST(QXResMngrColours, UnreadableOrMalformedFileFailsAndKeepsTheTable)
{
    QTemporaryDir dir;
    // Every case first loads this good table, so a failed load can be seen to leave key 1 at 9:9:9
    // rather than clearing it.
    const std::string good = writeFile(dir, "good.json", R"({"list":[{"key":1,"rgb":"9:9:9"}]})");
    struct Case {
        const char* name;
        std::string path;
    };
    const Case cases[] = {
        {"missing file", dir.path().toStdString() + "/none.json"},
        {"a folder", dir.path().toStdString()},
        {"broken JSON", writeFile(dir, "b1.json", R"({"list":[{"key":1,"rgb":"1:1:1"})")},
        {"empty file", writeFile(dir, "b2.json", "")},
        {"an array", writeFile(dir, "b3.json", "[1,2]")},
        {"no list", writeFile(dir, "b4.json", R"({"lst":[]})")},
        {"list not an array", writeFile(dir, "b5.json", R"({"list":{"key":1}})")},
    };
    for (const Case& c : cases) {
        // A fresh manager per case keeps one case's table from leaking into the next.
        QXResMngr res;
        ASSERT_TRUE(res.LoadColorTable(QXString(good)));
        EXPECT_FALSE(res.LoadColorTable(QXString(c.path))) << c.name;
        EXPECT_EQ(res.GetQColor(1), QColor(9, 9, 9)) << c.name;
    }
}

TEST(QXResMngrImages, ReadOnceAndCachedEvenWhenMissing)
{
    QTemporaryDir home;
    ASSERT_TRUE(QDir(home.path()).mkpath(QStringLiteral("res/img")));
    // The shipped icon is stored under another name in <home>/res/img, the folder GetImage reads
    // once ScopedHome points the home there.
    ASSERT_TRUE(QFile::copy(QString::fromStdString(kSource + "/resources/img/ToolCopy.png"),
                            home.path() + QStringLiteral("/res/img/Copy.png")));
    ScopedHome scoped(home.path());
    // Declared after ScopedHome, so it is destroyed before the old home is restored.
    QXResMngr res;

    const QImage& first = res.GetImage(u"Copy.png");
    EXPECT_FALSE(first.isNull());
    EXPECT_EQ(res.GetImageLoadCount(), 1);
    // The same address on the second call shows the cached image is handed back by reference,
    // without another read.
    EXPECT_EQ(&res.GetImage(u"Copy.png"), &first);
    EXPECT_EQ(res.GetImageLoadCount(), 1);

    const QImage& missing = res.GetImage(u"Missing.png");
    EXPECT_TRUE(missing.isNull());
    // A failed read is also counted, and cached as a null image.
    EXPECT_EQ(res.GetImageLoadCount(), 2);
    EXPECT_EQ(&res.GetImage(u"Missing.png"), &missing) << "the same empty image, no second read";
    EXPECT_EQ(res.GetImageLoadCount(), 2);

    // A name never reaches outside the image place.
    ASSERT_TRUE(QFile::copy(QString::fromStdString(kSource + "/resources/img/ToolCopy.png"),
                            home.path() + QStringLiteral("/res/Outside.png")));
    // Outside.png sits one level up, in res, so a null result shows that "../" does not climb out
    // of res/img.
    EXPECT_TRUE(res.GetImage(u"../Outside.png").isNull());
    EXPECT_TRUE(res.GetImage(u"").isNull());
}

TEST(QXResMngrImages, EveryShippedImageLoadsWithItsShape)
{
    // No ScopedHome here, so images come from the program's own resource place.
    QXResMngr res;
    struct Shape {
        const char16_t* name;
        int width, height;
        bool alpha;
    };
    const Shape shapes[] = {
        {u"DirDown.png", 12, 16, true},      {u"DirLeft.png", 12, 16, true},       {u"DirPreMore.png", 16, 16, true},
        {u"ToolUpload.png", 16, 16, true},   {u"ToolDownload.png", 16, 16, true},  {u"ToolNewFolder.png", 16, 16, true},
        {u"ToolEditFile.png", 16, 16, true}, {u"ToolDelete.png", 16, 16, true},    {u"ToolUpPath.png", 16, 16, true},
        {u"ToolRefresh.png", 16, 16, true},  {u"ToolCopy.png", 16, 16, true},      {u"Donate.bmp", 96, 28, false},
    };
    for (const Shape& s : shapes) {
        const QImage& image = res.GetImage(s.name);
        ASSERT_FALSE(image.isNull()) << QXString(s.name).ToUtf8();
        // deviceIndependentSize divides by the image's device pixel ratio, so a high-density file
        // still matches its logical size.
        EXPECT_EQ(image.deviceIndependentSize().toSize(), QSize(s.width, s.height)) << QXString(s.name).ToUtf8();
        EXPECT_EQ(image.hasAlphaChannel(), s.alpha) << QXString(s.name).ToUtf8();
        if (s.alpha) {
            // Transparent corners, something drawn.
            EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0) << QXString(s.name).ToUtf8();
            // The scan stops at the first fully opaque pixel.
            bool drawn = false;
            for (int y = 0; y < image.height() && !drawn; ++y)
                for (int x = 0; x < image.width() && !drawn; ++x)
                    drawn = qAlpha(image.pixel(x, y)) == 255;
            EXPECT_TRUE(drawn) << QXString(s.name).ToUtf8();
        }
    }
}

TEST(QXResMngrIcons, OneLookupPerLowerCaseExtension)
{
    struct Ask {
        const char16_t* path;
        const char16_t* extension;
        bool isFile;
    };
    struct Case {
        const char* name;
        std::vector<Ask> asks;
        int lookups;
    };
    // lookups is how many icon lookups the whole case may cause: one per lower-cased extension,
    // one per program (exe) name, and one shared by all folders whatever their extension.
    const Case cases[] = {
        {"no extension", {{u"/r/README", u"", true}, {u"/r/Makefile", u"", true}}, 0},
        {"same extension", {{u"/r/a.txt", u"txt", true}, {u"/r/b.txt", u"txt", true}}, 1},
        {"case folded", {{u"/r/A.JPG", u"JPG", true}, {u"/r/b.jpg", u"jpg", true}, {u"/r/c.Jpg", u"Jpg", true}}, 1},
        {"programs each", {{u"/r/a.exe", u"exe", true}, {u"/r/b.exe", u"exe", true}}, 2},
        {"folders once", {{u"/r/x", u"", false}, {u"/r/y.d", u"d", false}}, 1},
        {"folder and extension apart", {{u"/r/x", u"", false}, {u"/r/folder", u"folder", true}}, 2},
    };
    for (const Case& c : cases) {
        // A new manager starts its lookup count from zero.
        QXResMngr res;
        for (const Ask& a : c.asks)
            EXPECT_FALSE(res.GetFileIcon(a.path, a.extension, a.isFile).isNull()) << c.name;
        EXPECT_EQ(res.GetIconLookupCount(), c.lookups) << c.name;
    }
}

TEST(QXResMngrIcons, TakesTheKindFromTheNameNotTheLocalDisk)
{
    // A local folder that happens to carry a remote file's name must not turn it into a folder.
    QTemporaryDir dir;
    // A real local folder carrying a file-like name.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("notes.txt")));
    QXResMngr res;
    const QXString path = QXString(dir.path().toStdString() + "/notes.txt");
    const QIcon asFile = res.GetFileIcon(path, u"txt", true);
    const QIcon folder = res.GetFileIcon(path, u"", false);
    QXResMngr other;
    const QIcon plain = other.GetFileIcon(u"/elsewhere/readme.txt", u"txt", true);
    // Icons for the same extension from two separate managers must match, so the local folder at
    // that path made no difference; the folder icon must differ from both.
    EXPECT_EQ(asFile.name(), plain.name());
    EXPECT_EQ(asFile.pixmap(16).toImage(), plain.pixmap(16).toImage());
    EXPECT_NE(asFile.pixmap(16).toImage(), folder.pixmap(16).toImage());
}

TEST(QXResMngrInstance, OneInstanceUntilDestroyed)
{
    QXResMngr& a = QXResMngr::GetInstance();
    EXPECT_EQ(&a, &QXResMngr::GetInstance());
    // DestroyInstance drops the shared manager; the next GetInstance builds a new one with no
    // colour table loaded.
    QXResMngr::DestroyInstance();
    EXPECT_FALSE(QXResMngr::GetInstance().HasColor(0)) << "a new, empty manager";
}

} // namespace
