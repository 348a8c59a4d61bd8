// The transfers without a server: selections and folder listings into queued items (names
// that would leave their folder, local files that are not regular files, ids), the queue,
// and the overlay's texts.
#include "session/QXTransferProgress.h"
#include "session/QXTransferRequest.h"
#include "session/QXUpDownMngr.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>

namespace fs = std::filesystem;
using Direction = QXUpDownItem::Direction;
using Kind = QXUpDownItem::Kind;

namespace {

std::string U8(const QXString& s)
{
    return s.ToUtf8();
}

std::vector<const QXUpDownItem*> Items(const QXUpDownMngr& queue)
{
    std::vector<const QXUpDownItem*> items;
    for (size_t i = 0; i < queue.GetCount(); ++i)
        items.push_back(queue.GetAt(i));
    return items;
}

const QXUpDownItem* FindRemote(const QXUpDownMngr& queue, const std::string& remote)
{
    for (const QXUpDownItem* item : Items(queue))
        if (U8(item->remotePath) == remote)
            return item;
    return nullptr;
}

bool Refused(const QXTransferRequest& request, const std::string& path, const std::string& reason)
{
    for (const auto& r : request.Refusals())
        if (U8(r.path) == path && U8(r.reason).find(reason) != std::string::npos)
            return true;
    return false;
}

} // namespace

TEST(TransferQueue, AddRefusesATakenIdAndBindsEngineIds)
{
    QXUpDownMngr queue;
    auto item = [](const char16_t* name) {
        auto i = std::make_unique<QXUpDownItem>();
        i->name = name;
        return i;
    };
    EXPECT_TRUE(queue.Add(u"id0", item(u"first")));
    EXPECT_TRUE(queue.Add(u"id1", item(u"second")));
    EXPECT_FALSE(queue.Add(u"id0", item(u"again")));
    EXPECT_FALSE(queue.Add(u"id2", nullptr));
    ASSERT_EQ(queue.GetCount(), 2u);
    EXPECT_EQ(queue.GetAt(0)->name, QXString(u"first")) << "a refused id keeps what it had";
    EXPECT_EQ(queue.GetIdAt(1), QXString(u"id1"));
    EXPECT_EQ(queue.GetAt(2), nullptr);
    EXPECT_TRUE(queue.GetIdAt(2).IsEmpty());

    queue.Bind(u"engineA", u"id1");
    EXPECT_EQ(queue.FindByEngineId(u"engineA"), queue.GetAt(1));
    EXPECT_EQ(queue.FindByEngineId(u"engineB"), nullptr);
    queue.Unbind(u"engineA");
    EXPECT_EQ(queue.FindByEngineId(u"engineA"), nullptr);
    queue.Bind(u"engineA", u"id0");
    queue.RemoveAll();
    EXPECT_EQ(queue.GetCount(), 0u);
    EXPECT_EQ(queue.FindByEngineId(u"engineA"), nullptr);
}

TEST(TransferRequest, SelectionIsReadDefensively)
{
    EXPECT_FALSE(QXTransferRequest::ReadSelection("{\"list\":[").parsed);
    EXPECT_FALSE(QXTransferRequest::ReadSelection("[1,2]").parsed);
    const auto empty = QXTransferRequest::ReadSelection("{}");
    EXPECT_TRUE(empty.parsed);
    EXPECT_FALSE(empty.frontQueue);
    EXPECT_TRUE(empty.entries.empty());
    const auto odd = QXTransferRequest::ReadSelection(
        R"({"list":[{"isfile":1,"path":"/a/x","name":"x"},{"path":5},7,{"isfile":0,"name":"d"}],"frontqueue":true})");
    ASSERT_EQ(odd.entries.size(), 4u);
    EXPECT_TRUE(odd.frontQueue);
    EXPECT_TRUE(odd.entries[0].isFile);
    EXPECT_EQ(U8(odd.entries[0].path), "/a/x");
    EXPECT_FALSE(odd.entries[1].isFile);
    EXPECT_TRUE(odd.entries[1].path.IsEmpty());
    EXPECT_TRUE(odd.entries[2].name.IsEmpty());
    EXPECT_EQ(U8(odd.entries[3].name), "d");
}

TEST(TransferRequest, PrefixesNeverRepeatAndIdsCountEntries)
{
    QXUpDownMngr queue;
    QXTransferRequest request(queue);
    std::set<QXString> prefixes;
    for (int i = 0; i < 5000; ++i) {
        const QXString p = request.NewPrefix();
        EXPECT_EQ(p.GetLength(), 12u);
        EXPECT_TRUE(prefixes.insert(p).second) << U8(p);
    }
    EXPECT_EQ(U8(QXTransferRequest::ItemId(u"ABCDEFGHIJKL", 7)), "ABCDEFGHIJKL0007");
    EXPECT_EQ(U8(QXTransferRequest::ItemId(u"ABCDEFGHIJKL", 12345)), "ABCDEFGHIJKL12345");
}

// The remote listing's members, one case a row: what each becomes under the local target.
TEST(TransferRequest, ExpandDownloadFolderCases)
{
    struct Case {
        const char* member; // JSON
        const char* local;  // the item's local path below the target, "" when none is queued
        Kind kind;
        const char* refused; // part of the refusal's reason, "" when none
    };
    const Case cases[] = {
        {R"({"name":"ok","type":0})", "ok", Kind::File, ""},
        {R"({"name":"x ","type":0})", "x ", Kind::File, ""},
        {R"({"name":"a\\b","type":0})", "a\\b", Kind::File, ""},
        {R"({"name":".hidden","type":0})", ".hidden", Kind::File, ""},
        {R"({"name":"ü ñ.txt","type":0})", "ü ñ.txt", Kind::File, ""},
        {R"({"name":"notype"})", "notype", Kind::File, ""},
        {R"({"name":".","type":1})", "", Kind::File, ""},
        {R"({"name":"..","type":1})", "", Kind::File, ""},
        {R"({"name":"","type":0})", "", Kind::File, "not one entry"},
        {R"({"type":0})", "", Kind::File, "not one entry"},
        {R"({"name":"a/b","type":0})", "", Kind::File, "not one entry"},
        {R"({"name":"../x","type":1,"member":[{"name":"y","type":0}]})", "", Kind::File, "not one entry"},
        {R"({"name":"nul\u0000x","type":0})", "", Kind::File, "not one entry"},
        {R"({"name":"link","type":2})", "", Kind::File, "not a file or folder"},
        {R"({"name":"strtype","type":"0"})", "", Kind::File, "not a file or folder"},
        {R"(7)", "", Kind::File, "not one entry"},
        {R"({"name":"empty","type":1,"member":[]})", "empty", Kind::Folder, ""},
        {R"({"name":"nomember","type":1})", "nomember", Kind::Folder, ""},
        {R"({"name":"dots","type":1,"member":[{"name":".","type":1},{"name":"..","type":1}]})", "dots", Kind::Folder, ""},
        {R"({"name":"sub","type":1,"member":[{"name":"f","type":0}]})", "sub/f", Kind::File, ""},
        {R"({"name":"deep","type":1,"member":[{"name":"..","type":1},{"name":"e","type":1,"member":[]}]})",
         "deep/e", Kind::Folder, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.member);
        QXUpDownMngr queue;
        QXTransferRequest request(queue);
        rapidjson::Document members;
        members.Parse((std::string("[") + c.member + "]").c_str());
        ASSERT_FALSE(members.HasParseError());
        request.ExpandDownloadFolder(u"/home/me/dl", u"/srv/data", members);
        if (*c.local) {
            ASSERT_EQ(queue.GetCount(), 1u);
            const QXUpDownItem* item = queue.GetAt(0);
            EXPECT_EQ(item->direction, Direction::Download);
            EXPECT_EQ(item->kind, c.kind);
            EXPECT_EQ(U8(item->localPath), std::string("/home/me/dl/") + c.local);
            EXPECT_EQ(U8(item->remotePath), std::string("/srv/data/") + c.local);
            const std::string local = U8(item->localPath);
            EXPECT_EQ(U8(item->destFolder), c.kind == Kind::File ? local.substr(0, local.rfind('/')) : local);
        } else {
            EXPECT_EQ(queue.GetCount(), 0u);
        }
        if (*c.refused) {
            ASSERT_EQ(request.Refusals().size(), 1u);
            EXPECT_NE(U8(request.Refusals()[0].reason).find(c.refused), std::string::npos) << U8(request.Refusals()[0].reason);
        } else {
            EXPECT_TRUE(request.Refusals().empty()) << U8(request.Refusals()[0].reason);
        }
    }
}

TEST(TransferRequest, DownloadItemsStayInsideTheTargetAndKeepTheirOrder)
{
    QXUpDownMngr queue;
    QXTransferRequest request(queue);
    rapidjson::Document members;
    members.Parse(R"([{"name":"a","type":0},{"name":"..","type":1},{"name":"s","type":1,"member":[
        {"name":"b","type":0},{"name":"../../../etc/passwd","type":0},{"name":"t","type":1,"member":[{"name":"c","type":0}]}]},
        {"name":"d","type":0}])");
    request.ExpandDownloadFolder(u"/t", u"/", members);
    std::vector<std::string> locals;
    for (const QXUpDownItem* item : Items(queue)) {
        locals.push_back(U8(item->localPath));
        EXPECT_EQ(U8(item->localPath).rfind("/t/", 0), 0u);
        EXPECT_EQ(U8(item->remotePath).find("//"), std::string::npos);
    }
    EXPECT_EQ(locals, (std::vector<std::string>{"/t/a", "/t/s/b", "/t/s/t/c", "/t/d"}));
    EXPECT_TRUE(Refused(request, "/s/../../../etc/passwd", "not one entry"));
    // Each folder has its own prefix; the index counts every member of its folder.
    EXPECT_EQ(U8(queue.GetIdAt(3)).substr(12), "0003");
    EXPECT_EQ(U8(queue.GetIdAt(1)).substr(12), "0000");
    EXPECT_NE(U8(queue.GetIdAt(0)).substr(0, 12), U8(queue.GetIdAt(1)).substr(0, 12));
    const QXString text = request.TakeRefusalText();
    EXPECT_NE(U8(text).find("These entries were not queued:\n/s/../../../etc/passwd ("), std::string::npos) << U8(text);
    EXPECT_TRUE(request.Refusals().empty());
    EXPECT_TRUE(request.TakeRefusalText().IsEmpty());
}

class UploadTree : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_tmp.isValid());
        m_root = fs::path(m_tmp.path().toStdString()) / "photos";
        fs::create_directories(m_root / "nested" / "a");
        fs::create_directories(m_root / "empty");
        fs::create_directories(m_root / "only-empty" / "inner");
        write(m_root / "one.txt", "1");
        write(m_root / ".hidden", "h");
        write(m_root / "with blank.txt", "b");
        write(m_root / "ü.txt", "u");
        write(m_root / "nested" / "a" / "deep.txt", "d");
        ASSERT_EQ(::mkfifo((m_root / "fifo").c_str(), 0600), 0);
        fs::create_directory_symlink(m_root / "nested", m_root / "linkdir");
        fs::create_symlink(m_root / "one.txt", m_root / "linkfile");
        fs::create_symlink(m_root / "missing", m_root / "dangling");
        write(fs::path(m_tmp.path().toStdString()) / "single.txt", "s");
    }
    static void write(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }
    std::string selection() const
    {
        const std::string single = (fs::path(m_tmp.path().toStdString()) / "single.txt").string();
        return R"({"list":[{"isfile":0,"path":")" + m_root.string() + R"(","name":"photos"},{"isfile":1,"path":")" +
               single + R"(","name":"single.txt"}],"frontqueue":true})";
    }

    QTemporaryDir m_tmp;
    fs::path m_root;
};

TEST_F(UploadTree, FolderGoesBelowTheRemoteFolderWithRegularFilesOnly)
{
    QXUpDownMngr queue;
    QXTransferRequest request(queue);
    request.BuildUpload(QXTransferRequest::ReadSelection(selection()), u"/home/u");
    const std::string r = m_root.string();
    struct Want {
        const char* remote;
        std::string local;
        Kind kind;
        const char* dest;
    };
    const Want wants[] = {
        {"/home/u/photos/one.txt", r + "/one.txt", Kind::File, "/home/u/photos"},
        {"/home/u/photos/.hidden", r + "/.hidden", Kind::File, "/home/u/photos"},
        {"/home/u/photos/with blank.txt", r + "/with blank.txt", Kind::File, "/home/u/photos"},
        {"/home/u/photos/ü.txt", r + "/ü.txt", Kind::File, "/home/u/photos"},
        {"/home/u/photos/nested/a/deep.txt", r + "/nested/a/deep.txt", Kind::File, "/home/u/photos/nested/a"},
        {"/home/u/photos/linkfile", r + "/linkfile", Kind::File, "/home/u/photos"},
        {"/home/u/photos/empty", r + "/empty", Kind::Folder, "/home/u/photos/empty"},
        {"/home/u/photos/only-empty/inner", r + "/only-empty/inner", Kind::Folder, "/home/u/photos/only-empty/inner"},
        {"/home/u/single.txt", (fs::path(m_tmp.path().toStdString()) / "single.txt").string(), Kind::File, "/home/u"},
    };
    EXPECT_EQ(queue.GetCount(), std::size(wants));
    for (const Want& w : wants) {
        SCOPED_TRACE(w.remote);
        const QXUpDownItem* item = FindRemote(queue, w.remote);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->direction, Direction::Upload);
        EXPECT_EQ(item->kind, w.kind);
        EXPECT_EQ(U8(item->localPath), w.local);
        EXPECT_EQ(U8(item->destFolder), w.dest);
    }
    // The single file is the selection's second entry, after the folder.
    EXPECT_EQ(U8(queue.GetIdAt(queue.GetCount() - 1)).substr(12), "0001");
    EXPECT_TRUE(Refused(request, r + "/fifo", "not a regular file"));
    EXPECT_TRUE(Refused(request, r + "/linkdir", "link to a folder"));
    EXPECT_TRUE(Refused(request, r + "/dangling", "not accessible"));
    EXPECT_EQ(request.Refusals().size(), 3u);
}

TEST_F(UploadTree, RootRemoteFolderAndRefusedEntries)
{
    QXUpDownMngr queue;
    QXTransferRequest request(queue);
    const std::string single = (fs::path(m_tmp.path().toStdString()) / "single.txt").string();
    request.BuildUpload(QXTransferRequest::ReadSelection(
                            R"({"list":[{"isfile":1,"path":")" + single + R"(","name":"single.txt"},
                                {"isfile":1,"path":")" + (m_root / "fifo").string() + R"(","name":"fifo"},
                                {"isfile":1,"path":")" + single + R"(","name":".."},
                                {"isfile":0,"path":"/no/such/folder","name":"folder"}]})"),
                        u"/");
    ASSERT_EQ(queue.GetCount(), 1u);
    EXPECT_EQ(U8(queue.GetAt(0)->remotePath), "/single.txt");
    EXPECT_EQ(U8(queue.GetAt(0)->destFolder), "/");
    EXPECT_TRUE(Refused(request, (m_root / "fifo").string(), "not a regular file"));
    EXPECT_TRUE(Refused(request, single, "not one entry"));
    EXPECT_TRUE(Refused(request, "/no/such/folder", "not accessible"));

    // Without a remote folder nothing can be placed; the user hears of every entry.
    QXUpDownMngr none;
    QXTransferRequest noFolder(none);
    noFolder.BuildUpload(QXTransferRequest::ReadSelection(selection()), QXString());
    EXPECT_EQ(none.GetCount(), 0u);
    EXPECT_TRUE(Refused(noFolder, m_root.string(), "no remote folder"));
    EXPECT_TRUE(Refused(noFolder, single, "no remote folder"));
}

TEST_F(UploadTree, ARefusedIdIsReportedNotDropped)
{
    QXUpDownMngr queue;
    QXTransferRequest request(queue);
    const std::string single = (fs::path(m_tmp.path().toStdString()) / "single.txt").string();
    ASSERT_TRUE(request.AddUploadItem(u"SAMEID000000", QXString(single), u"/r", u"single.txt"));
    EXPECT_FALSE(request.AddUploadItem(u"SAMEID000000", QXString(single), u"/r2", u"single.txt"));
    EXPECT_EQ(queue.GetCount(), 1u);
    EXPECT_TRUE(Refused(request, single, "queue id"));
    EXPECT_NE(U8(request.TakeRefusalText()).find(single), std::string::npos);
}

TEST(TransferProgress, Texts)
{
    EXPECT_EQ(U8(QXTransferProgress::Title(u"work", u"10.0.0.1", true)), "work[10.0.0.1] Uploading Files");
    EXPECT_EQ(U8(QXTransferProgress::Title(u"work", u"h", false)), "work[h] Downloading Files");
    struct Case {
        uint64_t total, done;
        const char* percent;
        double ratio;
    };
    const Case cases[] = {
        {0, 0, "0%", 0},
        {0, 5, "0%", 0},
        {2048, 1024, "50% (1 KB/2 KB)", 0.5},
        {2048, 2048, "100% (2 KB/2 KB)", 1},
        {3000, 999, "33% (999 B/3 KB)", 0.333},
        {2048, 3072, "150% (3 KB/2 KB)", 1}, // a file that grew: the bar stays inside its frame
        {5000000000ULL, 2500000000ULL, "50% (2 GB/5 GB)", 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.percent);
        const QXTransferProgress p = QXTransferProgress::Make(u"T", 5, 2, u"/local/a", u"/remote/a", c.total, c.done);
        EXPECT_EQ(U8(p.title), "T");
        EXPECT_EQ(U8(p.countLine), "2 of 5 is in Progress");
        EXPECT_EQ(U8(p.baseLine), "Base: /local/a");
        EXPECT_EQ(U8(p.destLine), "Dest: /remote/a");
        EXPECT_EQ(U8(p.percentText), c.percent);
        EXPECT_NEAR(p.ratio, c.ratio, 0.001);
    }
}
