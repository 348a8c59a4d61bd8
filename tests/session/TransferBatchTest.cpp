// Transfer batches of a session window without widgets, against the real servers: the
// controller logs in, the transfers build, run and end batches, and the trees on disk are
// compared. The view records messages; the overlay is a recording host.
#include "SessionTestView.h"

#include "app/QXPasswordScrambler.h"
#include "session/CSessionController.h"
#include "session/CSessionTransfers.h"
#include "session/IQXTransferHost.h"
#include "session/QXEngineCallThread.h"
#include "sftp/QXSFTPClient.h"
#include "tests/fixtures/AsyncSshServer.h"
#include "tests/fixtures/SshdServer.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>
#include <json/json.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

using namespace qxtest;
namespace fs = std::filesystem;

namespace {

std::string ReadFile(const fs::path& path)
{
    // Reads the whole file as bytes, so binary content and the random test data compare byte for
    // byte.
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteFile(const fs::path& path, const std::string& data)
{
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before the caller goes on to transfer it.
    std::ofstream(path, std::ios::binary) << data;
}

std::string RandomBytes(size_t n, unsigned seed)
{
    // Seeded, so the same seed and length always give the same bytes; only the low 8 bits of each
    // generator output are kept.
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s)
        c = static_cast<char>(gen() & 0xFF);
    return s;
}

// Folders and regular files below `root`, by relative path: "D" for a folder, else the content.
std::map<std::string, std::string> Tree(const fs::path& root)
{
    std::map<std::string, std::string> tree;
    // Entries that are neither folders nor regular files, such as a FIFO, get no key, so they
    // never take part in a comparison.
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string rel = fs::relative(it->path(), root).string();
        if (it->is_directory())
            tree[rel] = "D";
        else if (it->is_regular_file()) {
            // Size and a hash keep a failure's output short.
            const std::string data = ReadFile(it->path());
            // The unsafe-names test builds its expected values in this same "size:hash" form, for
            // example "2:<hash of ok>" for a two-byte file.
            tree[rel] = std::to_string(data.size()) + ":" + std::to_string(std::hash<std::string>()(data));
        }
    }
    return tree;
}

// A tree with what users have: nesting, empty folders, hidden entries, blanks, non-ASCII,
// an empty file and one of several 256000-byte chunks.
void MakeTree(const fs::path& root)
{
    fs::create_directories(root / "nested" / "a" / "b");
    fs::create_directories(root / "empty");
    fs::create_directories(root / "only-empty" / "inner");
    fs::create_directories(root / ".hidden-folder");
    fs::create_directories(root / "with blank");
    WriteFile(root / "nested" / "a" / "b" / "deep.txt", "deep");
    WriteFile(root / "nested" / "top.txt", "top");
    WriteFile(root / ".hidden", "hidden");
    WriteFile(root / ".hidden-folder" / "inside.txt", "inside");
    WriteFile(root / "with blank" / "a file.txt", "blank");
    // The name ends in a blank, which a transfer must keep for the trees to compare equal.
    WriteFile(root / "trailing ", "trailing blank");
    WriteFile(root / "äöü ñ 日本.txt", "non-ascii");
    WriteFile(root / "zero.bin", "");
    // 3 * 256000 + 4321 = 772321 bytes: three whole chunks and a 4321-byte tail.
    WriteFile(root / "chunks.bin", RandomBytes(3 * 256000 + 4321, 7));
}

// The lines under "Not transferred (N):" of a batch's message.
std::vector<std::string> NotTransferred(const std::string& told)
{
    std::vector<std::string> lines;
    // Without the header it returns an empty list, which the tests treat as nothing named.
    const size_t head = told.find("Not transferred (");
    if (head == std::string::npos)
        return lines;
    // Parsing starts on the line after the header, and a blank line or the end of the text ends
    // the list.
    std::istringstream in(told.substr(told.find('\n', head) + 1));
    for (std::string line; std::getline(in, line) && !line.empty();)
        lines.push_back(line);
    return lines;
}

std::string Selection(const std::vector<std::tuple<bool, std::string, std::string>>& entries)
{
    // The request body has the form
    // {"list":[{"isfile":0|1,"path":...,"name":...}],"frontqueue":true}; isfile is written as an
    // integer, not a boolean.
    Json::Value doc(Json::objectValue);
    doc["list"] = Json::Value(Json::arrayValue);
    for (const auto& [isFile, path, name] : entries) {
        Json::Value e(Json::objectValue);
        e["isfile"] = isFile ? 1 : 0;
        e["path"] = path;
        e["name"] = name;
        doc["list"].append(e);
    }
    doc["frontqueue"] = true;
    return Json::FastWriter().write(doc);
}

// The overlay and messages of a window, recorded.
class RecordingHost : public IQXTransferHost {
public:
    // Holds the view by reference, so the view must outlive the host; the fixture declares m_view
    // before m_host.
    explicit RecordingHost(SessionTestView& view) : m_view(view) {}
    void SetController(CSessionController* c) { m_pController = c; }

    QXString GetPanePath(int pane) override { return m_view.GetPanePath(pane); }
    // Each message is recorded and also passed on to the controller, so SetController must have
    // run before any batch ends; the failed-upload test later waits for the view to record it as a
    // prompt.
    void ShowMessage(const QXString& text) override
    {
        messages.push_back(text.ToUtf8());
        m_pController->ShowMessage(text);
    }
    void ShowProgress(const QXTransferProgress& p) override
    {
        // Every call counts as a repaint, so shows measures how often the overlay was redrawn, not
        // how many progress events there were.
        visible = true;
        ++shows;
        shown.push_back(p);
    }
    void HideProgress() override
    {
        // Only a hide of a visible overlay counts, so hides counts batch ends, which WaitBatches
        // relies on.
        if (visible)
            ++hides;
        visible = false;
    }
    bool Shown(const std::string& countLine) const
    {
        // Exact match against any count line ever shown, for example "1 of 1 is in Progress".
        for (const auto& p : shown)
            if (p.countLine.ToUtf8() == countLine)
                return true;
        return false;
    }

    std::vector<std::string> messages;
    std::vector<QXTransferProgress> shown;
    bool visible = false;
    int shows = 0;
    int hides = 0;

private:
    SessionTestView& m_view;
    CSessionController* m_pController = nullptr;
};

class TransferBatchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // Both known-hosts files live in the temporary folder, so host keys accepted during a test
        // stay inside it.
        m_local = fs::path(m_dir.path().toStdString());
        QXSFTPSettings settings;
        settings.connectTimeoutMs = 5000;
        settings.noProgressTimeoutMs = 20000;
        settings.userKnownHostsFile = QXString((m_local / "user_known_hosts").string());
        settings.ownKnownHostsFile = QXString((m_local / "own_known_hosts").string());
        // The client is created before the controller and transfers that hold it by reference, and
        // TearDown destroys it last.
        m_client = std::make_unique<QXSFTPClient>(settings);
        // Host-key prompts get AcceptOnce so the first connection to a test server proceeds; every
        // other prompt gets Ok, where the view's default would cancel a host key.
        m_view.answerPrompt = [](const QXSessionPrompt& p) {
            return p.kind == QXSessionPrompt::Kind::HostKey ? int(QXSessionPrompt::AcceptOnce) : int(QXSessionPrompt::Ok);
        };
    }
    void TearDown() override
    {
        // Transfers go first because they hold a pointer to the controller; the engine thread must
        // retire before the client it calls into is destroyed.
        m_transfers.reset();
        m_controller.reset();
        EXPECT_TRUE(QXEngineCallThread::WaitRetired(std::chrono::seconds(60)));
        m_client.reset();
    }

    bool Open(const std::string& host, int port, const std::string& user, const std::string& password)
    {
        SessionInfo info;
        info.m_strSessionId = u"sfw_TRANSFERTEST0001";
        info.m_strName = u"test";
        info.m_strHost = QXString(host);
        info.m_nPort = port;
        info.m_strUserId = QXString(user);
        // The password is stored only in scrambled form, with a key derived from the session id,
        // so the controller gets the same id and form it would get from a saved session.
        info.m_strPassword =
            QXPasswordScrambler::Encrypt(QXPasswordScrambler::DeriveKey(info.m_strSessionId), QXString(password));
        m_controller = std::make_unique<CSessionController>(info, *m_client, nullptr, m_view);
        m_host.SetController(m_controller.get());
        m_transfers = std::make_unique<CSessionTransfers>(*m_client, info.m_strSessionId, info.m_strName,
                                                          info.m_strHost, m_controller.get(), m_host);
        // Transfers and controller point at each other, and the link is made before ConnectSession
        // so a login can reach the transfers.
        m_controller->SetTransfers(m_transfers.get());
        m_controller->ConnectSession();
        // Fails when the login has not been reached within RunUntil's default 30 seconds.
        return RunUntil([&] { return m_controller->IsLoggedIn(); });
    }
    bool OpenSshd(SshdServer& sshd) { return Open(sshd.host(), sshd.port(), sshd.user(), sshd.password()); }

    void Request(const char16_t* type, const std::string& json, const char16_t* subType = u"")
    {
        // A pointer to the caller's string is passed, so it lives only as long as this call.
        m_controller->OnRequest(type, subType, &json);
    }
    // Until `n` batches have ended (the overlay hidden) and nothing waits.
    bool WaitBatches(int n, std::chrono::milliseconds limit = std::chrono::seconds(60))
    {
        // n counts batches since the test began, so the second batch of a test waits for n = 2; a
        // batch counts as over only when the overlay is hidden, no transfer runs and no folder
        // listing is still out.
        const bool ended = RunUntil(
            [&] { return m_host.hides >= n && !m_transfers->IsRunning() && m_transfers->PendingListings() == 0; }, limit);
        // The refresh notifications posted at the end.
        QCoreApplication::processEvents();
        return ended;
    }
    size_t Refreshes(int target) const
    {
        size_t n = 0;
        for (const auto& r : m_view.routes)
            n += r.target == target && r.type == "refresh";
        return n;
    }

    QTemporaryDir m_dir;
    fs::path m_local;
    std::unique_ptr<QXSFTPClient> m_client;
    SessionTestView m_view;
    RecordingHost m_host{m_view};
    std::unique_ptr<CSessionController> m_controller;
    std::unique_ptr<CSessionTransfers> m_transfers;
};

} // namespace

TEST_F(TransferBatchTest, TreeUploadsAndDownloadsWhole)
{
    QX_REQUIRE_SSHD(sshd);
    const fs::path remote = sshd.NewScratchDir();
    ASSERT_FALSE(remote.empty());
    ASSERT_TRUE(OpenSshd(sshd));
    const fs::path tree = m_local / "tree";
    MakeTree(tree);
    // The FIFO is not a regular file: Tree leaves it out, so the tree comparison ignores it, and
    // the batch must name it in its message.
    ASSERT_EQ(::mkfifo((tree / "fifo").c_str(), 0600), 0);
    m_view.localPath = QXString(m_local.string());
    m_view.remotePath = QXString(remote.string());

    // isfile false sends the folder as a whole, and it lands under the remote pane's path as
    // "tree".
    Request(u"upload", Selection({{false, tree.string(), "tree"}}));
    ASSERT_TRUE(WaitBatches(1)) << m_host.messages.size();
    EXPECT_EQ(Tree(remote / "tree"), Tree(tree));
    EXPECT_TRUE(fs::is_directory(remote / "tree" / "empty"));
    EXPECT_TRUE(fs::is_directory(remote / "tree" / "only-empty" / "inner"));
    // The FIFO was named to the user and never handed to the engine.
    ASSERT_EQ(m_host.messages.size(), 1u);
    EXPECT_NE(m_host.messages[0].find((tree / "fifo").string() + " (not a regular file)"), std::string::npos)
        << m_host.messages[0];
    EXPECT_FALSE(fs::exists(remote / "tree" / "fifo"));
    // One refresh for the pane that received files and none for the sending pane.
    EXPECT_EQ(Refreshes(1), 1u);
    EXPECT_EQ(Refreshes(0), 0u);
    EXPECT_FALSE(m_host.visible);
    // Tree(tree) has 17 entries (8 folders, 9 files); minus the 6 folders with entries below them
    // leaves 11 items: 9 files and the 2 empty folders "empty" and "only-empty/inner".
    const size_t items = Tree(tree).size() - 6; // six folders with files below them are no items
    // The last item's lines (the overlay shows them at its coalesced pace).
    EXPECT_EQ(m_transfers->Progress().countLine.ToUtf8(),
              std::to_string(items) + " of " + std::to_string(items) + " is in Progress");
    // The title is the session name, the host in brackets and the direction; the host comes from
    // the sshd fixture.
    EXPECT_EQ(m_host.shown.front().title.ToUtf8(), "test[127.0.0.1] Uploading Files");

    // Down again into another folder: hidden entries are part of the folder.
    const fs::path down = m_local / "down";
    fs::create_directories(down);
    m_view.localPath = QXString(down.string());
    Request(u"download", Selection({{false, (remote / "tree").string(), "tree"}}));
    ASSERT_TRUE(WaitBatches(2));
    fs::remove(tree / "fifo");
    // The download is compared with the same local source tree, so every entry, hidden ones
    // included, made the round trip.
    EXPECT_EQ(Tree(down / "tree"), Tree(tree));
    // Still one message: the download added none.
    EXPECT_EQ(m_host.messages.size(), 1u);
    EXPECT_EQ(Refreshes(0), 1u);
    EXPECT_EQ(m_transfers->Progress().title.ToUtf8(), "test[127.0.0.1] Downloading Files");
    const std::string base = m_transfers->Progress().baseLine.ToUtf8();
    // rfind with position 0 is a starts-with test, used the same way in the tests below.
    EXPECT_EQ(base.rfind("Base: " + remote.string(), 0), 0u) << "a download's source is remote: " << base;
}

// Up to four files move at once, in and out of several folders; every byte lands where it
// belongs, the count only goes up, and each receiving pane refreshes once.
TEST_F(TransferBatchTest, FilesMoveFourAtATimeAndEveryByteLandsWhereItBelongs)
{
    QX_REQUIRE_SSHD(sshd);
    const fs::path remote = sshd.NewScratchDir();
    ASSERT_TRUE(OpenSshd(sshd));
    const fs::path many = m_local / "many";
    unsigned seed = 100;
    for (const char* dir : {"a", "b", "c"}) {
        fs::create_directories(many / dir);
        for (int i = 0; i < 5; ++i, ++seed)
            WriteFile(many / dir / ("f" + std::to_string(i)), RandomBytes(40000 + 97000 * (seed % 7), seed));
    }
    m_view.localPath = QXString(m_local.string());
    m_view.remotePath = QXString(remote.string());
    size_t most = 0;
    // The same end condition as WaitBatches, but each pass also keeps the highest RunningCount
    // seen.
    auto batchEnded = [&](int n) {
        return RunUntil([&] {
            most = std::max(most, m_transfers->RunningCount());
            return m_host.hides >= n && !m_transfers->IsRunning() && m_transfers->PendingListings() == 0;
        });
    };

    Request(u"upload", Selection({{false, many.string(), "many"}}));
    ASSERT_TRUE(batchEnded(1));
    // The peak can reach kAtOnce only because the 15 files outnumber the places.
    EXPECT_EQ(most, CSessionTransfers::kAtOnce);
    EXPECT_EQ(Tree(remote / "many"), Tree(many));

    const fs::path down = m_local / "down";
    fs::create_directories(down);
    m_view.localPath = QXString(down.string());
    most = 0;
    Request(u"download", Selection({{false, (remote / "many").string(), "many"}}));
    ASSERT_TRUE(batchEnded(2));
    // batchEnded lacks WaitBatches' final processEvents, so the end-of-batch refresh notifications
    // are handled here before they are counted.
    QCoreApplication::processEvents();
    EXPECT_EQ(most, CSessionTransfers::kAtOnce);
    EXPECT_EQ(Tree(down / "many"), Tree(many));

    EXPECT_TRUE(m_host.messages.empty()) << m_host.messages[0];
    EXPECT_EQ(Refreshes(0), 1u);
    EXPECT_EQ(Refreshes(1), 1u);
    int number = 0;
    for (const auto& p : m_host.shown) {
        // stoi reads the leading number, so "7 of 15 is in Progress" yields 7.
        const int n = std::stoi(p.countLine.ToUtf8());
        // A drop back to 1 is allowed only where the download batch starts counting afresh.
        EXPECT_TRUE(n >= number || n == 1) << p.countLine.ToUtf8(); // 1: the second batch
        number = n;
    }
    // 15 files in three folders; the folders are not counted.
    EXPECT_EQ(m_transfers->Progress().countLine.ToUtf8(), "15 of 15 is in Progress"); // folders with files are no items
}

// One file fails while others move: the others finish, nothing more starts, and one
// message names every file that did not arrive; each file is either whole or named.
TEST_F(TransferBatchTest, AFailureMidBatchLetsTheRunningFilesFinishAndNamesTheRest)
{
    QX_REQUIRE_SSHD(sshd);
    const fs::path remote = sshd.NewScratchDir();
    ASSERT_TRUE(OpenSshd(sshd));
    // A folder where the second file goes: the server refuses to open it as a file.
    fs::create_directories(remote / "f1");
    // The fixture hands the folder to the server's login user.
    ASSERT_TRUE(sshd.GiveToUser(remote / "f1"));
    std::vector<std::tuple<bool, std::string, std::string>> selection;
    // 12 files of 300000 + 1000 * i bytes, each more than one 256000-byte chunk, so several are
    // still moving when f1 fails.
    for (int i = 0; i < 12; ++i) {
        const std::string name = "f" + std::to_string(i);
        WriteFile(m_local / name, RandomBytes(300000 + 1000 * i, 200 + i));
        selection.emplace_back(true, (m_local / name).string(), name);
    }
    m_view.localPath = QXString(m_local.string());
    m_view.remotePath = QXString(remote.string());

    Request(u"upload", Selection(selection));
    ASSERT_TRUE(WaitBatches(1));
    ASSERT_EQ(m_host.messages.size(), 1u);
    const std::string& told = m_host.messages[0];
    // The message opens with the failure, a blank line and then the list header.
    EXPECT_EQ(told.rfind("[-3] SFTP failed to open destination path!!\n\nNot transferred (", 0), 0u) << told;
    EXPECT_EQ(told.find("incomplete"), std::string::npos) << "no remote file was opened and left";
    const std::vector<std::string> rest = NotTransferred(told);
    std::vector<std::string> expected;
    for (int i = 0; i < 12; ++i) {
        const std::string name = "f" + std::to_string(i);
        const std::string path = (m_local / name).string();
        const bool listed = std::find(rest.begin(), rest.end(), path) != rest.end();
        SCOPED_TRACE(name);
        // f1 must be named and still be a folder on the server.
        if (i == 1)
            EXPECT_TRUE(listed && fs::is_directory(remote / name)) << told;
        else
            EXPECT_NE(listed, fs::exists(remote / name) && ReadFile(remote / name) == ReadFile(m_local / name)) << told;
        if (listed)
            expected.push_back(path);
    }
    // expected is filled in selection order, so the names must appear in queue order.
    EXPECT_EQ(rest, expected) << "queue order";
    const size_t named = rest.size();
    EXPECT_GT(named, 1u) << "the files after the failure were not started";
    EXPECT_EQ(Refreshes(1), 1u);
    EXPECT_FALSE(m_host.visible);
}

TEST_F(TransferBatchTest, ARequestDuringABatchAppendsAndNothingRunsTwice)
{
    QX_REQUIRE_SSHD(sshd);
    const fs::path remote = sshd.NewScratchDir();
    ASSERT_TRUE(OpenSshd(sshd));
    // 12,000,000 bytes keep the first batch running while the next two requests arrive.
    WriteFile(m_local / "big.bin", RandomBytes(12 * 1000 * 1000, 1));
    WriteFile(m_local / "small.txt", "small");
    WriteFile(remote / "from-server.txt", "server");
    ASSERT_TRUE(sshd.GiveToUser(remote / "from-server.txt"));
    m_view.localPath = QXString(m_local.string());
    m_view.remotePath = QXString(remote.string());

    Request(u"upload", Selection({{true, (m_local / "big.bin").string(), "big.bin"}}));
    // The later requests are made only once the batch runs, so they must join it, not start a
    // batch of their own.
    ASSERT_TRUE(RunUntil([&] { return m_transfers->IsRunning(); }));
    Request(u"upload", Selection({{true, (m_local / "small.txt").string(), "small.txt"}}));
    Request(u"download", Selection({{true, (remote / "from-server.txt").string(), "from-server.txt"}}));
    ASSERT_TRUE(WaitBatches(1));
    // A single hide means both later requests were appended to the running batch.
    EXPECT_EQ(m_host.hides, 1) << "one batch";
    EXPECT_EQ(ReadFile(remote / "big.bin"), ReadFile(m_local / "big.bin"));
    EXPECT_EQ(ReadFile(remote / "small.txt"), "small");
    EXPECT_EQ(ReadFile(m_local / "from-server.txt"), "server");
    EXPECT_TRUE(m_host.Shown("1 of 1 is in Progress"));
    // The count grew from "1 of 1" to "3 of 3" inside the same batch.
    EXPECT_EQ(m_transfers->Progress().countLine.ToUtf8(), "3 of 3 is in Progress");
    // A restarted batch would count from 1 again.
    int number = 0;
    for (const auto& p : m_host.shown) {
        const int n = std::stoi(p.countLine.ToUtf8());
        EXPECT_GE(n, number) << p.countLine.ToUtf8();
        number = n;
    }
    EXPECT_TRUE(m_host.messages.empty()) << m_host.messages[0];
    // One refresh for each pane: the download refreshes the local pane, the uploads the remote
    // one.
    EXPECT_EQ(Refreshes(0), 1u);
    EXPECT_EQ(Refreshes(1), 1u);
}

TEST_F(TransferBatchTest, AFailedUploadEndsItsBatchAndALaterDownloadRunsOnlyItsOwnItems)
{
    QX_REQUIRE_SSHD(sshd);
    const fs::path remote = sshd.NewScratchDir();
    ASSERT_TRUE(OpenSshd(sshd));
    const fs::path locked = remote / "locked";
    fs::create_directories(locked);
    ASSERT_TRUE(sshd.GiveToUser(locked));
    // Owner read and execute only, so the server cannot create files in the folder.
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
    WriteFile(remote / "wanted.txt", "remote copy");
    ASSERT_TRUE(sshd.GiveToUser(remote / "wanted.txt"));
    for (const char* name : {"a.txt", "b.txt", "c.txt"})
        WriteFile(m_local / name, std::string("local ") + name);
    m_view.localPath = QXString(m_local.string());
    m_view.remotePath = QXString(locked.string());

    Request(u"upload", Selection({{true, (m_local / "a.txt").string(), "a.txt"},
                                  {true, (m_local / "b.txt").string(), "b.txt"},
                                  {true, (m_local / "c.txt").string(), "c.txt"}}));
    ASSERT_TRUE(WaitBatches(1));
    ASSERT_EQ(m_host.messages.size(), 1u);
    const std::string& told = m_host.messages[0];
    EXPECT_EQ(told.rfind("[-3] SFTP failed to open destination path!!", 0), 0u) << told;
    // The list header counts all 3 and opens with a.txt then b.txt, in selection order.
    EXPECT_NE(told.find("Not transferred (3):\n" + (m_local / "a.txt").string() + "\n" + (m_local / "b.txt").string()),
              std::string::npos)
        << told;
    EXPECT_EQ(told.find("incomplete"), std::string::npos) << "the remote file was never opened";
    // Nothing of the failed batch stays queued to run with the next request.
    EXPECT_EQ(m_transfers->QueuedCount(), 0u);
    EXPECT_FALSE(m_host.visible);
    // The forwarded message reaches the view as exactly one prompt carrying the error code.
    ASSERT_TRUE(RunUntil([&] { return m_view.countPrompts("[-3]") == 1; }));

    // Only the new item runs, as a download; the local sources are untouched.
    m_view.remotePath = QXString(remote.string());
    Request(u"download", Selection({{true, (remote / "wanted.txt").string(), "wanted.txt"}}));
    ASSERT_TRUE(WaitBatches(2));
    EXPECT_EQ(ReadFile(m_local / "wanted.txt"), "remote copy");
    for (const char* name : {"a.txt", "b.txt", "c.txt"})
        EXPECT_EQ(ReadFile(m_local / name), std::string("local ") + name);
    // The new batch counts its single item from 1 of 1, so no leftover item of the failed upload
    // ran with it.
    EXPECT_TRUE(m_host.Shown("1 of 1 is in Progress"));
    EXPECT_EQ(m_host.messages.size(), 1u);
    // Full owner permissions are restored on the locked folder at the end.
    fs::permissions(locked, fs::perms::owner_all);
}

TEST_F(TransferBatchTest, CancelStopsEveryRunningFileAndDropsTheRest)
{
    QX_REQUIRE_SSHD(sshd);
    const fs::path remote = sshd.NewScratchDir();
    ASSERT_TRUE(OpenSshd(sshd));
    // Four big files fill the batch's places; the fifth waits behind them.
    std::vector<std::tuple<bool, std::string, std::string>> selection;
    for (int i = 0; i < 4; ++i) {
        const std::string name = "big" + std::to_string(i) + ".bin";
        // Each file is 24,000,000 bytes, large enough that none finishes before the cancel.
        WriteFile(m_local / name, RandomBytes(24 * 1000 * 1000, 3 + i));
        selection.emplace_back(true, (m_local / name).string(), name);
    }
    WriteFile(m_local / "after.txt", "after");
    selection.emplace_back(true, (m_local / "after.txt").string(), "after.txt");
    m_view.localPath = QXString(m_local.string());
    m_view.remotePath = QXString(remote.string());

    Request(u"upload", Selection(selection));
    // The cancel comes only once bytes are flowing, so the four files are mid-transfer.
    ASSERT_TRUE(RunUntil([&] { return m_transfers->Progress().ratio > 0; }));
    m_transfers->Cancel();
    ASSERT_TRUE(WaitBatches(1));
    ASSERT_EQ(m_host.messages.size(), 1u);
    const std::string& told = m_host.messages[0];
    // A cancel reports code -4, unlike an open failure's -3.
    EXPECT_EQ(told.rfind("[-4] SFTP Canceled by user!!", 0), 0u) << told;
    EXPECT_NE(told.find((m_local / "after.txt").string()), std::string::npos) << told;
    EXPECT_FALSE(fs::exists(remote / "after.txt"));
    // Every big file that is not whole on the server is named as possibly incomplete.
    for (int i = 0; i < 4; ++i) {
        const std::string name = "big" + std::to_string(i) + ".bin";
        // Only files that exist on the server but differ from the source must be named with both
        // their remote and local paths.
        if (fs::exists(remote / name) && ReadFile(remote / name) != ReadFile(m_local / name)) {
            EXPECT_NE(told.find("\n" + (remote / name).string()), std::string::npos) << told;
            EXPECT_NE(told.find("\n" + (m_local / name).string()), std::string::npos) << told;
        }
    }
    EXPECT_EQ(Refreshes(1), 1u) << "the pane shows what arrived";

    // The window goes on working.
    Request(u"upload", Selection({{true, (m_local / "after.txt").string(), "after.txt"}}));
    // The second batch ends the test's second hide, so it must start and finish normally after the
    // cancel.
    ASSERT_TRUE(WaitBatches(2));
    EXPECT_EQ(ReadFile(remote / "after.txt"), "after");
    EXPECT_EQ(m_host.messages.size(), 1u);
}

// The window's thread never waits for the server while an upload's remote folders are
// checked and made: against a server that holds every reply, a 10 ms timer keeps ticking.
// A Cancel while a folder is checked ends the batch at once; the late answer changes nothing.
TEST_F(TransferBatchTest, RemoteFoldersAreCheckedOffTheWindowThreadAndACancelDoesNotWaitForThem)
{
    QX_REQUIRE_ASYNCSSH(server);
    ASSERT_TRUE(server.Reset());
    const std::string remote = server.NewScratchDir();
    // remote is the path as the server sees it; prefixing the server's root gives the same folder
    // on local disk.
    const fs::path onDisk = server.root() + remote;
    ASSERT_TRUE(Open(server.host(), server.port(), server.user(), server.password()));
    const fs::path up = m_local / "up";
    fs::create_directories(up / "sub");
    fs::create_directories(up / "empty");
    WriteFile(up / "sub" / "f.txt", "in sub");
    m_view.localPath = QXString(m_local.string());
    m_view.remotePath = QXString(remote);

    // Every reply waits 0.3 s: an existence check and a folder made on this thread held it
    // for at least three replies.
    ASSERT_TRUE(server.Delay(0.3));
    QElapsedTimer tick;
    qint64 longest = 0;
    QTimer timer;
    timer.setInterval(10);
    // tick.restart returns the time since the previous tick, so longest is the largest gap between
    // timer callbacks; a blocked thread shows up as a gap near a reply's 300 ms or more, hence the
    // 400 ms bound.
    QObject::connect(&timer, &QTimer::timeout, [&] {
        longest = std::max(longest, tick.restart());
    });
    tick.start();
    timer.start();
    Request(u"upload", Selection({{false, up.string(), "up"}}));
    const bool ended = WaitBatches(1, std::chrono::seconds(90));
    timer.stop();
    ASSERT_TRUE(ended);
    EXPECT_TRUE(m_host.messages.empty()) << m_host.messages[0];
    EXPECT_EQ(ReadFile(onDisk / "up" / "sub" / "f.txt"), "in sub");
    EXPECT_TRUE(fs::is_directory(onDisk / "up" / "empty"));
    EXPECT_LT(longest, 400) << "the window's thread waited for the server";

    // Cancelled while the first folder is checked: over at once, nothing claimed done.
    WriteFile(up / "sub" / "g.txt", "second");
    Request(u"upload", Selection({{false, up.string(), "again"}}));
    ASSERT_TRUE(RunUntil([&] { return m_transfers->IsRunning(); }));
    QElapsedTimer clock;
    clock.start();
    m_transfers->Cancel();
    // The 300 ms limit is shorter than one delayed reply, so the batch must end without waiting
    // for the pending answer.
    ASSERT_TRUE(WaitBatches(2, std::chrono::milliseconds(300)));
    EXPECT_LT(clock.elapsed(), 300);
    ASSERT_EQ(m_host.messages.size(), 1u);
    const std::string told = m_host.messages[0];
    EXPECT_EQ(told.rfind("[-4] SFTP Canceled by user!!\n\nNot transferred (", 0), 0u) << told;
    // No remote file was opened, so nothing is named as possibly incomplete.
    EXPECT_EQ(told.find("may be incomplete"), std::string::npos) << told;

    // The next batch runs behind the late answer on the same thread, and is the only one
    // that moves anything.
    ASSERT_TRUE(server.Delay(0));
    // The third batch queues on the same thread behind the late answer of the cancelled batch.
    Request(u"upload", Selection({{true, (up / "sub" / "g.txt").string(), "g.txt"}}));
    ASSERT_TRUE(WaitBatches(3));
    server.Reset();
    EXPECT_EQ(ReadFile(onDisk / "g.txt"), "second");
    // No "again/sub" means the late answer did not resume the cancelled batch.
    EXPECT_FALSE(fs::exists(onDisk / "again" / "sub"));
    EXPECT_EQ(m_host.messages.size(), 1u) << m_host.messages.back();
}

TEST_F(TransferBatchTest, ProgressRepaintsAreCoalesced)
{
    QX_REQUIRE_SSHD(sshd);
    const fs::path remote = sshd.NewScratchDir();
    ASSERT_TRUE(OpenSshd(sshd));
    WriteFile(m_local / "big.bin", RandomBytes(24 * 1000 * 1000, 5));
    m_view.localPath = QXString(m_local.string());
    m_view.remotePath = QXString(remote.string());
    Request(u"upload", Selection({{true, (m_local / "big.bin").string(), "big.bin"}}));
    ASSERT_TRUE(WaitBatches(1));
    ASSERT_EQ(ReadFile(remote / "big.bin").size(), 24u * 1000 * 1000);
    // 94 progress events of 256000 bytes; the overlay is repainted far less often.
    EXPECT_LT(m_host.shows, 40) << m_host.shows;
    EXPECT_TRUE(m_host.Shown("1 of 1 is in Progress"));
}

TEST_F(TransferBatchTest, DroppedConnectionIsOneClearErrorAndNothingClaimedDone)
{
    QX_REQUIRE_ASYNCSSH(server);
    ASSERT_TRUE(server.Reset());
    const std::string remote = server.NewScratchDir();
    ASSERT_TRUE(Open(server.host(), server.port(), server.user(), server.password()));
    WriteFile(m_local / "first.bin", RandomBytes(900000, 9));
    WriteFile(m_local / "second.txt", "second");
    m_view.localPath = QXString(m_local.string());
    m_view.remotePath = QXString(remote);
    // first.bin is 900000 bytes, so the connection drops partway through it, after about a third.
    ASSERT_TRUE(server.DropAfterBytes(300000));
    Request(u"upload", Selection({{true, (m_local / "first.bin").string(), "first.bin"},
                                  {true, (m_local / "second.txt").string(), "second.txt"}}));
    ASSERT_TRUE(WaitBatches(1));
    server.Reset();
    ASSERT_EQ(m_host.messages.size(), 1u);
    const std::string& told = m_host.messages[0];
    // Only a negative error code in brackets is required, since its value depends on where the
    // drop lands.
    EXPECT_EQ(told.rfind("[-", 0), 0u) << told;
    EXPECT_NE(told.find("Not transferred ("), std::string::npos) << told;
    EXPECT_NE(told.find("\n" + (m_local / "first.bin").string()), std::string::npos) << told;
    EXPECT_NE(told.find("may be incomplete:"), std::string::npos) << told;
    // Remote paths are joined with "/" as the server names them.
    EXPECT_NE(told.find("\n" + remote + "/first.bin"), std::string::npos) << told;
    // The small file moved beside the big one: unless it is named, it is whole on the server
    // (named, it may still have arrived without the server's last answer).
    if (told.find("\n" + (m_local / "second.txt").string()) == std::string::npos) {
        // The file is read from the server's disk, below its root.
        EXPECT_EQ(ReadFile(server.root() + remote + "/second.txt"), "second") << told;
    }
}

TEST_F(TransferBatchTest, UnsafeNamesInARemoteTreeNeverLeaveTheTarget)
{
    QX_REQUIRE_ASYNCSSH(server);
    ASSERT_TRUE(server.Reset());
    const std::string remote = server.NewScratchDir();
    const fs::path onDisk = server.root() + remote;
    fs::create_directories(onDisk / "box" / "sub");
    WriteFile(onDisk / "box" / "ok.txt", "ok");
    WriteFile(onDisk / "box" / "sub" / "inner.txt", "inner");
    // The fixture adds these names to the listing of box/sub: ones holding "..", a slash and an
    // empty name.
    ASSERT_TRUE(server.ExtraEntries(remote + "/box/sub", {"../../escaped.txt", "a/b", ""}, {"../up"}));
    ASSERT_TRUE(Open(server.host(), server.port(), server.user(), server.password()));
    const fs::path down = m_local / "in" / "here";
    fs::create_directories(down);
    m_view.localPath = QXString(down.string());
    m_view.remotePath = QXString(remote);
    Request(u"download", Selection({{false, remote + "/box", "box"}}));
    ASSERT_TRUE(WaitBatches(1));
    server.Reset();
    // All of m_local is compared, not just the target, so an entry written anywhere outside
    // "in/here/box" fails the test; for example "../../escaped.txt" below box/sub would land in
    // "in/here".
    EXPECT_EQ(Tree(m_local), (std::map<std::string, std::string>{{"in", "D"},
                                                                 {"in/here", "D"},
                                                                 {"in/here/box", "D"},
                                                                 {"in/here/box/ok.txt", "2:" + std::to_string(std::hash<std::string>()("ok"))},
                                                                 {"in/here/box/sub", "D"},
                                                                 {"in/here/box/sub/inner.txt", "5:" + std::to_string(std::hash<std::string>()("inner"))}}));
    // Refused names are reported through the view's prompts.
    EXPECT_GE(m_view.countPrompts("Unsafe name"), 1u);
}

TEST_F(TransferBatchTest, AFailedListingLetsTheRestGoAndTargetsAreFixedAtTheRequest)
{
    QX_REQUIRE_SSHD(sshd);
    const fs::path remote = sshd.NewScratchDir();
    ASSERT_TRUE(OpenSshd(sshd));
    fs::create_directories(remote / "closed");
    fs::create_directories(remote / "open" / "in");
    WriteFile(remote / "open" / "in" / "x.txt", "x");
    WriteFile(remote / "loose.txt", "loose");
    ASSERT_TRUE(sshd.GiveToUser(remote));
    // No permissions at all, so listing "closed" fails while "open" and loose.txt can still be
    // read.
    fs::permissions(remote / "closed", fs::perms::none);
    fs::create_directories(m_local / "first");
    fs::create_directories(m_local / "elsewhere");
    m_view.localPath = QXString((m_local / "first").string());
    m_view.remotePath = QXString(remote.string());

    Request(u"download", Selection({{false, (remote / "closed").string(), "closed"},
                                    {false, (remote / "open").string(), "open"},
                                    {true, (remote / "loose.txt").string(), "loose.txt"}}));
    // The user moves on before the listings arrive; the files go where they were asked for.
    m_view.localPath = QXString((m_local / "elsewhere").string());
    m_view.remotePath = u"/";
    ASSERT_TRUE(WaitBatches(1));
    fs::permissions(remote / "closed", fs::perms::owner_all);
    EXPECT_EQ(ReadFile(m_local / "first" / "open" / "in" / "x.txt"), "x");
    EXPECT_EQ(ReadFile(m_local / "first" / "loose.txt"), "loose");
    // Nothing went to the pane the user moved to.
    EXPECT_TRUE(fs::is_empty(m_local / "elsewhere"));
    EXPECT_FALSE(fs::exists(m_local / "first" / "closed"));
    // A failed listing is reported as one prompt, not as a batch message, so the batch itself ends
    // with no message.
    ASSERT_TRUE(RunUntil([&] { return m_view.countPrompts("Unable to open dir") == 1; }));
    EXPECT_TRUE(m_host.messages.empty()) << m_host.messages[0];
}

TEST_F(TransferBatchTest, ARefusedRequestCountsAsFailed)
{
    QX_REQUIRE_SSHD(sshd);
    const fs::path remote = sshd.NewScratchDir();
    ASSERT_TRUE(OpenSshd(sshd));
    WriteFile(remote / "r.txt", "r");
    WriteFile(m_local / "u.txt", "u");
    m_view.localPath = QXString(m_local.string());
    m_view.remotePath = QXString(remote.string());
    // The client's session for the controller's frame is closed, so every transfer request is
    // refused.
    m_client->disconnectSession(m_controller->FrameName());

    Request(u"download", Selection({{true, (remote / "r.txt").string(), "r.txt"}}));
    ASSERT_TRUE(WaitBatches(1));
    Request(u"upload", Selection({{true, (m_local / "u.txt").string(), "u.txt"}}));
    ASSERT_TRUE(WaitBatches(2));
    ASSERT_EQ(m_host.messages.size(), 2u);
    for (const std::string& told : m_host.messages) {
        // Each refused request gets its own message, naming its single item.
        EXPECT_EQ(told.rfind("[-1] SFTP session not init!!\n\nNot transferred (1):", 0), 0u) << told;
    }
    EXPECT_FALSE(fs::exists(m_local / "r.txt"));
    EXPECT_FALSE(fs::exists(remote / "u.txt"));
    EXPECT_FALSE(m_host.visible);
    // The refused items do not stay in the queue.
    EXPECT_EQ(m_transfers->QueuedCount(), 0u);
}
