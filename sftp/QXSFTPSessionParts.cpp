#include "QXSFTPSession.h"
#include "QXSFTPTransferPace.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using QXSFTPTransferPace::kReadChunk;
using QXSFTPTransferPace::progressMark;

// Near the end of a part libssh2 is asked for less, so that the reads it keeps in
// flight (four times what it is asked for) end with the part instead of fetching what
// another part fetches; never less than one of its read requests.
constexpr uint64_t kMinPartRead = 30000;

using IoCall = std::function<int(const std::function<int()>&)>;

// What a helper writes of an upload at a time; libssh2 keeps all of it in flight.
constexpr size_t kHelperWriteChunk = 2 * 1024 * 1024;

// Progress of a file in parts: one stream for the whole file, from the command's thread
// only so that its events stay in order, at the rate of one whole transfer; none once the
// file is given up. Not copyable: every caller must share the one count of what was told.
class WholeFileProgress {
public:
    WholeFileProgress(QXSFTPWorkItem& item, uint64_t size, const char* key, uint8_t status, std::function<bool()> going)
        : m_item(item), m_size(size), m_key(key), m_status(status), m_going(std::move(going))
    {
    }
    WholeFileProgress(const WholeFileProgress&) = delete;
    WholeFileProgress& operator=(const WholeFileProgress&) = delete;

    void operator()(uint64_t done)
    {
        const uint64_t mark = progressMark(done, m_size);
        if (mark <= m_reported || !m_going())
            return;
        m_reported = mark;
        Json::Value info(Json::objectValue);
        info[m_key] = std::to_string(mark);
        info["total"] = std::to_string(m_size);
        m_item.reportWorkEvent(QXSFTPEvt::Process, m_status, 0, QXString(), &info);
    }

private:
    QXSFTPWorkItem& m_item;
    const uint64_t m_size;
    const char* const m_key;
    const uint8_t m_status;
    const std::function<bool()> m_going;
    uint64_t m_reported = 0;
};

// The parts of one download: part 0 is the session connection's, part i the i-th
// helper's, unless that helper cannot be had and gives its part back. What has arrived
// and the first failure are kept here.
class Parts {
public:
    Parts(uint64_t size, size_t count) : m_size(size), m_count(count) {}

    size_t count() const { return m_count; }
    uint64_t begin(size_t part) const { return part >= m_count ? m_size : m_size / m_count * part; }
    bool aborted() const { return m_bAborted.load(); }

    void fail(int rc, int code, const QXString& text)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (!m_bFailed) {
            m_bFailed = true;
            m_nRc = rc;
            m_nCode = code;
            m_sText = text;
        }
        m_bAborted = true;
        m_changed.notify_all();
    }
    void arrived(uint64_t bytes)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_nDone += bytes;
        m_changed.notify_all();
    }
    uint64_t done()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_nDone;
    }
    // A thread for each part but the first, running helperPart with its part; joined by
    // the caller.
    std::vector<std::thread> startHelpers(const std::function<void(size_t)>& helperPart)
    {
        std::vector<std::thread> helpers;
        for (size_t part = 1; part < count(); ++part) {
            {
                std::lock_guard<std::mutex> lock(m_lock);
                ++m_nHelpers;
            }
            helpers.emplace_back(helperPart, part);
        }
        return helpers;
    }
    // A helper ends; returned: it could not fetch its part, which is left to the
    // session's connection.
    void helperEnds(size_t part, bool returned)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        --m_nHelpers;
        if (returned)
            m_returned.push_back(part);
        m_changed.notify_all();
    }
    // The next part the helpers gave back, waiting while some still run and calling
    // progress with what has arrived whenever that grows; false when none is left.
    bool nextReturned(size_t& part, const std::function<void(uint64_t)>& progress)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        for (;;) {
            if (!m_returned.empty()) {
                part = m_returned.back();
                m_returned.pop_back();
                return true;
            }
            if (m_nHelpers == 0) {
                // The helpers' last bytes may have come in while this thread was not
                // waiting: the whole file's progress ends with them.
                const uint64_t done = m_nDone;
                lock.unlock();
                progress(done);
                return false;
            }
            m_changed.wait(lock);
            const uint64_t done = m_nDone;
            lock.unlock();
            progress(done);
            lock.lock();
        }
    }
    // The session connection's share: part 0, then every part a helper gave back, each
    // while the ones before went well; then the helpers are joined. False with the first
    // failure of any part.
    bool runOwn(std::vector<std::thread>& helpers, const std::function<bool(size_t)>& ownPart,
                const std::function<void(uint64_t)>& progress, int& rc, int& code, QXString& text)
    {
        bool ok = ownPart(0);
        size_t part = 0;
        while (nextReturned(part, progress)) {
            if (ok)
                ok = ownPart(part);
        }
        for (std::thread& t : helpers)
            t.join();
        return !failure(rc, code, text);
    }
    // The first failure, when there was one.
    bool failure(int& rc, int& code, QXString& text)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        rc = m_nRc;
        code = m_nCode;
        text = m_sText;
        return m_bFailed;
    }

private:
    const uint64_t m_size;
    const size_t m_count;
    std::atomic<bool> m_bAborted{false};
    std::mutex m_lock;
    std::condition_variable m_changed;
    uint64_t m_nDone = 0;
    size_t m_nHelpers = 0;
    std::vector<size_t> m_returned;
    bool m_bFailed = false;
    int m_nRc = 0;
    int m_nCode = 0;
    QXString m_sText;
};

} // namespace

bool QXSFTPSession::downloadsInParts(int64_t size)
{
    return size > 0 && static_cast<uint64_t>(size) >= m_settings.partsThresholdBytes &&
           m_settings.partConnections() > 1 && m_helpers.enabled();
}

bool QXSFTPSession::downloadInParts(QXSFTPWorkItem& item, LIBSSH2_SFTP_HANDLE* handle, uint64_t size,
                                    const WriteAt& write)
{
    CQXLogMng& log = CQXLogMng::GetInstance();
    Parts parts(size, static_cast<size_t>(m_settings.partConnections()));
    log.LogDebug(u"SFTP Download in %d parts: %llu bytes", static_cast<int>(parts.count()), size);

    // A failed part stops the others at once.
    auto fail = [&](int rc, int code, const QXString& text) {
        parts.fail(rc, code, text);
        m_helpers.wakeAll();
    };
    // One part from its start to its end through handle; false when it stopped early (a
    // failure is recorded in parts, a cancel is the item's).
    auto fetch = [&](LIBSSH2_SFTP_HANDLE* h, size_t part, const IoCall& io, std::vector<char>& buffer,
                     const std::function<void()>& afterRead) {
        uint64_t pos = parts.begin(part);
        const uint64_t end = parts.begin(part + 1);
        // Dropping the reads still in flight for an earlier part is bookkeeping in the
        // SFTP object, which the connection's lock guards.
        io([&] {
            libssh2_sftp_seek64(h, pos);
            return 0;
        });
        while (pos < end) {
            if (!item.IsRunning() || parts.aborted())
                return false;
            const uint64_t left = end - pos;
            const size_t want = static_cast<size_t>(
                std::min<uint64_t>(left, std::max<uint64_t>(std::min<uint64_t>(kReadChunk, left / 4), kMinPartRead)));
            const int rc = io([&] { return static_cast<int>(libssh2_sftp_read(h, buffer.data(), want)); });
            // The end of the file inside a part: the file shrank while it was read.
            if (rc <= 0) {
                fail(rc, QXSFTPErr::RemoteRead, u"SFTP failed to read the remote file!!");
                return false;
            }
            if (!write(buffer.data(), static_cast<size_t>(rc), pos)) {
                fail(0, QXSFTPErr::LocalIo, u"Local file read/write failed!!");
                return false;
            }
            pos += static_cast<uint64_t>(rc);
            parts.arrived(static_cast<uint64_t>(rc));
            if (afterRead)
                afterRead();
        }
        return true;
    };

    // A helper opens the file by its name again: it fetches its part only from the file
    // this connection has open (the same size and time of change), never from one put in
    // its place meanwhile.
    LIBSSH2_SFTP_ATTRIBUTES opened{};
    if (ioCall([&] { return libssh2_sftp_fstat_ex(handle, &opened, 0); }, m_settings.noProgressTimeoutMs) != 0)
        opened.flags = 0;
    auto sameFile = [&](const LIBSSH2_SFTP_ATTRIBUTES& a) {
        const unsigned long time = LIBSSH2_SFTP_ATTR_ACMODTIME;
        return (opened.flags & LIBSSH2_SFTP_ATTR_SIZE) && (a.flags & LIBSSH2_SFTP_ATTR_SIZE) &&
               a.filesize == opened.filesize && (opened.flags & time) == (a.flags & time) &&
               (!(opened.flags & time) || a.mtime == opened.mtime);
    };

    // A helper's part: over its own connection and handle. A helper that cannot be had,
    // or cannot open the file, gives its part back, and the file still arrives whole.
    const std::string path = item.m_sPath2.ToUtf8();
    auto helperPart = [&](size_t part) {
        const QXSFTPHelperConnection::GiveUp giveUp = [&] { return m_bClosed || !item.IsRunning() || parts.aborted(); };
        bool fetched = false;
        if (QXSFTPHelperPool::Connection helper = m_helpers.lease(giveUp)) {
            int error = 0;
            LIBSSH2_SFTP_HANDLE* h = helper->openFile(path, LIBSSH2_FXF_READ, 0, error);
            LIBSSH2_SFTP_ATTRIBUTES attrs{};
            if (h && (helper->ioCall([&] { return libssh2_sftp_fstat_ex(h, &attrs, 0); }) != 0 || !sameFile(attrs))) {
                CQXLogMng::GetInstance().LogDebug(u"Helper connection sees another file at the path");
                helper->closeFile(h);
            } else if (h) {
                std::vector<char> buffer(kReadChunk);
                fetch(h, part, [&](const std::function<int()>& call) { return helper->ioCall(call); }, buffer, nullptr);
                fetched = true;
                helper->closeFile(h);
            } else {
                CQXLogMng::GetInstance().LogDebug(u"Helper connection could not open the file (%d)", error);
            }
            m_helpers.giveBack(std::move(helper));
        }
        parts.helperEnds(part, !fetched);
    };
    std::vector<std::thread> helpers = parts.startHelpers(helperPart);
    WholeFileProgress progress(item, size, "recv", QXSFTPStatus::DownloadProgress,
                               [&] { return item.IsRunning() && !parts.aborted(); });
    std::vector<char> buffer(kReadChunk);
    const IoCall io = [&](const std::function<int()>& call) {
        return ioCall(call, m_settings.noProgressTimeoutMs, u"SFTP Download waitSSH2Socket [%d]");
    };
    const std::function<void()> afterRead = [&] { progress(parts.done()); };
    int rc = 0;
    int code = 0;
    QXString text;
    if (!parts.runOwn(helpers, [&](size_t part) { return fetch(handle, part, io, buffer, afterRead); },
                      std::ref(progress), rc, code, text)) {
        reportTransferFailure(item, rc, code, text);
        return false;
    }
    return true;
}

bool QXSFTPSession::uploadsInParts(int64_t size)
{
    return size > 0 && static_cast<uint64_t>(size) >= m_settings.partsThresholdBytes &&
           m_settings.partConnections() > 1 && m_helpers.uploadsEnabled();
}

bool QXSFTPSession::uploadInParts(QXSFTPWorkItem& item, LIBSSH2_SFTP_HANDLE* handle, uint64_t size, const ReadAt& read)
{
    Parts parts(size, static_cast<size_t>(m_settings.partConnections()));
    CQXLogMng::GetInstance().LogDebug(u"SFTP Upload in %d parts: %llu bytes", static_cast<int>(parts.count()), size);
    const TransferFail fail = [&](int rc, int code, const QXString& text) {
        parts.fail(rc, code, text);
        m_helpers.wakeAll();
    };
    const std::function<bool()> going = [&] { return item.IsRunning() && !parts.aborted(); };

    // A helper's part: its own handle on the file the session's connection made, written
    // a chunk at a time. A helper that cannot be had or cannot open the file gives its
    // part back.
    const std::string path = item.m_sPath2.ToUtf8();
    auto helperPart = [&](size_t part) {
        const QXSFTPHelperConnection::GiveUp giveUp = [&] { return m_bClosed || !going(); };
        bool taken = false;
        if (QXSFTPHelperPool::Connection helper = m_helpers.lease(giveUp)) {
            int error = 0;
            LIBSSH2_SFTP_HANDLE* h = helper->openFile(path, LIBSSH2_FXF_WRITE, 0, error);
            if (h) {
                taken = true;
                std::vector<char> buffer(kHelperWriteChunk);
                uint64_t pos = parts.begin(part);
                const uint64_t end = parts.begin(part + 1);
                helper->ioCall([&] {
                    libssh2_sftp_seek64(h, pos);
                    return 0;
                });
                bool ok = true;
                while (ok && pos < end && going()) {
                    const ssize_t n = read(buffer.data(), static_cast<size_t>(std::min<uint64_t>(buffer.size(), end - pos)), pos);
                    if (n <= 0) {
                        fail(0, QXSFTPErr::LocalIo, u"Local file read/write failed!!");
                        break;
                    }
                    // libssh2 is handed the rest from the first unacknowledged byte.
                    for (size_t done = 0; done < static_cast<size_t>(n) && going();) {
                        const int rc = helper->ioCall([&] {
                            return static_cast<int>(libssh2_sftp_write(h, buffer.data() + done, static_cast<size_t>(n) - done));
                        });
                        if (rc <= 0) {
                            fail(rc, QXSFTPErr::RemoteWrite, u"SFTP failed to write the remote file!!");
                            ok = false;
                            break;
                        }
                        done += static_cast<size_t>(rc);
                        parts.arrived(static_cast<uint64_t>(rc));
                    }
                    pos += static_cast<uint64_t>(n);
                }
                // The server may refuse the data only at close (a full disk, a quota).
                const int closed = helper->closeFile(h);
                if (closed != 0 && going())
                    fail(closed, QXSFTPErr::RemoteWrite, u"SFTP failed to write the remote file!!");
            } else {
                CQXLogMng::GetInstance().LogDebug(u"Helper connection could not open the file (%d)", error);
            }
            m_helpers.giveBack(std::move(helper));
        }
        parts.helperEnds(part, !taken);
    };
    std::vector<std::thread> helpers = parts.startHelpers(helperPart);
    WholeFileProgress progress(item, size, "send", QXSFTPStatus::UploadProgress, going);
    // This thread's parts over the session's connection.
    auto ownPart = [&](size_t part) {
        uint64_t counted = parts.begin(part);
        return uploadRange(handle, read, parts.begin(part), parts.begin(part + 1), true, going, fail,
                           [&](uint64_t acked, uint64_t) {
                               parts.arrived(acked - counted);
                               counted = acked;
                               progress(parts.done());
                           });
    };
    int rc = 0;
    int code = 0;
    QXString text;
    if (!parts.runOwn(helpers, ownPart, std::ref(progress), rc, code, text)) {
        reportTransferFailure(item, rc, code, text);
        return false;
    }
    return true;
}
