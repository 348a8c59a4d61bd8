#include "QXSFTPSession.h"
#include "QXSFTPTransferPace.h"

#include "common/CQXFile.h"
#include "common/CQXWinUtilFunc.h"
#include "common/QXRandomId.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>
#include <cstdio>
#include <cerrno>
#include <thread>
#include <vector>

namespace {

using QXSFTPTransferPace::kReadChunk;
using QXSFTPTransferPace::progressMark;
constexpr size_t kCopyChunk = 30000; // one read and write of a server-side copy
// An upload keeps between one and two halves of its buffer handed to libssh2, so the
// server's channel window is always full; a half is that window, within these bounds
// (memory: the buffer plus libssh2's copy of what it holds, at most four halves).
constexpr size_t kMinUploadHalf = 256 * 1024;
constexpr size_t kMaxUploadHalf = 4 * 1024 * 1024;
// libssh2 1.10 makes write requests of 30000 bytes; one costs the window its data, 25
// bytes of header and the handle (at most 256 bytes).
constexpr uint64_t kRequestData = 30000;
constexpr uint64_t kRequestCost = kRequestData + 25 + 256;
constexpr uint64_t kWindowReserve = 64 * 1024;

// Where a download lands: the path, or the file the symbolic links at it lead to, so a
// link is kept and its target replaced. Empty for a loop of links.
std::string followLinks(std::string path)
{
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return path;
        std::vector<char> target(PATH_MAX + 1);
        const ssize_t n = ::readlink(path.c_str(), target.data(), target.size() - 1);
        if (n <= 0)
            return path;
        std::string next(target.data(), static_cast<size_t>(n));
        const size_t slash = path.rfind('/');
        if (next[0] != '/' && slash != std::string::npos)
            next = path.substr(0, slash + 1) + next;
        path = next;
    }
    return std::string();
}

// The file a download is written into: new, beside its target, renamed over the target
// only when the whole file has arrived, so a failed or cancelled download leaves the
// old file as it was.
class DownloadFile {
public:
    ~DownloadFile() { Drop(); }
    // False when the target's folder takes no new file or the target is not a file.
    bool Create(const QXString& targetPath)
    {
        m_target = followLinks(targetPath.ToUtf8());
        if (m_target.empty())
            return false;
        struct stat st {};
        const bool existed = ::stat(m_target.c_str(), &st) == 0;
        // A file we may not write stays refused, as when it was written in place.
        if (existed && (!S_ISREG(st.st_mode) || ::access(m_target.c_str(), W_OK) != 0))
            return false;
        const size_t slash = m_target.rfind('/');
        const std::string dir = slash == std::string::npos ? std::string() : m_target.substr(0, slash + 1);
        for (int attempt = 0; attempt < 8 && !m_file.IsOpen(); ++attempt) {
            m_temp = dir + ".qxsftp-" + QXRandomId::Make(12).ToUtf8() + ".part";
            if (!m_file.CreateNew(QXString(m_temp)) && errno != EEXIST)
                break;
        }
        if (!m_file.IsOpen()) {
            m_temp.clear();
            return false;
        }
        // The replaced file keeps its permissions (the owner's may refuse; the file then
        // gets the default ones).
        if (existed)
            ::fchmod(::fileno(m_file.GetStream()), st.st_mode & 07777);
        return true;
    }
    bool Write(const char* buf, size_t len) { return std::fwrite(buf, 1, len, m_file.GetStream()) == len; }
    // For parts that arrive side by side; not mixed with Write.
    bool WriteAt(const char* buf, size_t len, uint64_t offset)
    {
        const int fd = ::fileno(m_file.GetStream());
        while (len > 0) {
            const ssize_t n = ::pwrite(fd, buf, len, static_cast<off_t>(offset));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            buf += n;
            len -= static_cast<size_t>(n);
            offset += static_cast<uint64_t>(n);
        }
        return true;
    }
    // Closes the file and puts it in the target's place.
    bool Commit()
    {
        const bool ok = m_file.Close() && ::rename(m_temp.c_str(), m_target.c_str()) == 0;
        if (ok)
            m_temp.clear();
        return ok;
    }
    // Closes and removes the file (nothing when committed).
    void Drop()
    {
        m_file.Close();
        if (!m_temp.empty())
            ::unlink(m_temp.c_str());
        m_temp.clear();
    }

private:
    CQXFile m_file;
    std::string m_target;
    std::string m_temp;
};

Json::Value progress(const char* doneName, uint64_t done, uint64_t total)
{
    Json::Value info(Json::objectValue);
    info[doneName] = std::to_string(done);
    info["total"] = std::to_string(total);
    return info;
}

} // namespace

void QXSFTPSession::reportTransferFailure(QXSFTPWorkItem& item, int rc, int code, const QXString& text)
{
    // An operation that a cancel cut short is the cancel, not a failure of its own.
    if (!item.IsRunning()) {
        reportCancel(item);
        return;
    }
    item.m_bSucceeded = false;
    if (rc == LIBSSH2_ERROR_TIMEOUT)
        item.reportWorkEvent(QXSFTPEvt::Process, QXSFTPStatus::Failure, QXSFTPErr::NoResponse,
                             u"SFTP no response from the server!!");
    else
        item.reportWorkEvent(QXSFTPEvt::Process, QXSFTPStatus::Failure, code, text);
}

// The outcome once the handles are closed: nothing more after a reported failure, the
// cancel outcome for a stopped item, else a failure to close or the success text.
void QXSFTPSession::finishTransfer(QXSFTPWorkItem& item, bool failed, int closeRc, int closeCode,
                                   const QXString& closeText, const QXString& success)
{
    if (failed)
        return;
    if (!item.IsRunning()) {
        reportCancel(item);
        return;
    }
    if (closeRc != 0) {
        reportTransferFailure(item, closeRc, closeCode, closeText);
        return;
    }
    item.m_bSucceeded = true;
    item.reportWorkEvent(QXSFTPEvt::Process, QXSFTPStatus::Success, 0, success);
}

int QXSFTPSession::fileSize(LIBSSH2_SFTP_HANDLE* handle, int64_t& size)
{
    LIBSSH2_SFTP_ATTRIBUTES attrs{};
    int rc = 0;
    {
        rc = ioCall([&] { return libssh2_sftp_fstat_ex(handle, &attrs, 0); }, m_settings.noProgressTimeoutMs);
    }
    if (rc < 0) {
        CQXLogMng::GetInstance().LogDebug(u"file stats get error %d", rc);
        return rc;
    }
    // A server that sends no size: read to the end of the file.
    size = (attrs.flags & LIBSSH2_SFTP_ATTR_SIZE) ? static_cast<int64_t>(attrs.filesize) : -1;
    return 0;
}

// Opens a remote file for a transfer, polling the item's running flag. Reports the
// outcome itself when it gives no handle.
LIBSSH2_SFTP_HANDLE* QXSFTPSession::openForTransfer(QXSFTPWorkItem& item, const QXString& path, unsigned long flags,
                                                    long mode, int failCode, const QXString& failText)
{
    int error = 0;
    LIBSSH2_SFTP_HANDLE* handle = openHandle(path, flags, mode, LIBSSH2_SFTP_OPENFILE, error);
    if (!handle) {
        if (item.IsRunning())
            reportTransferFailure(item, error, failCode, failText);
        else
            reportCancel(item);
        return nullptr;
    }
    if (!item.IsRunning()) {
        closeHandle(handle);
        reportCancel(item);
        return nullptr;
    }
    return handle;
}

size_t QXSFTPSession::uploadHalf(uint64_t length)
{
    // OpenSSH opens the channel with no window and grants it once SFTP runs, so the
    // window at the start can be 0; what is open now counts too.
    unsigned long window = 0;
    {
        std::lock_guard<QXSFTPIoLock> io(m_ioLock);
        if (LIBSSH2_SFTP* sftp = sftpLocked(); sftp && !m_bBroken) {
            unsigned long initial = 0;
            window = libssh2_channel_window_write_ex(libssh2_sftp_get_channel(sftp), &initial);
            window = std::max(window, initial);
        }
    }
    // Never more than the largest block that can be had, nor than the file needs.
    const uint64_t largest = std::max<uint64_t>(CQXWinUtilFunc::GetLargestAllocSize() / 2, kMinUploadHalf);
    const uint64_t half = std::min<uint64_t>(std::clamp<uint64_t>(window, kMinUploadHalf, kMaxUploadHalf), largest);
    return static_cast<size_t>(std::max<uint64_t>(std::min<uint64_t>(half, (length + 1) / 2), 1));
}

void QXSFTPSession::cmdUpload(QXSFTPWorkItem& item)
{
    if (!hasSftp()) {
        item.reportWorkEvent(QXSFTPEvt::Process, QXSFTPStatus::Failure, QXSFTPErr::NotInit, u"SFTP session not init!!");
        return;
    }
    // Only a regular file, checked before the remote file is touched: a folder or a FIFO
    // must not turn the remote file into an empty one or hold the worker.
    CQXFile local;
    const int64_t length = local.Open(0, 1, item.m_sPath1) ? static_cast<int64_t>(local.GetSize()) : -1;
    if (length < 0) {
        item.reportWorkEvent(QXSFTPEvt::Process, QXSFTPStatus::Failure, QXSFTPErr::LocalFile, u"Local file is not accessible!!");
        return;
    }
    // Truncated, so a longer file already there does not keep its tail.
    LIBSSH2_SFTP_HANDLE* handle = openForTransfer(
        item, item.m_sPath2, LIBSSH2_FXF_WRITE | LIBSSH2_FXF_CREAT | LIBSSH2_FXF_TRUNC,
        LIBSSH2_SFTP_S_IRUSR | LIBSSH2_SFTP_S_IWUSR | LIBSSH2_SFTP_S_IRGRP | LIBSSH2_SFTP_S_IROTH, QXSFTPErr::OpenRemote,
        u"SFTP failed to open destination path!!");
    if (!handle)
        return;

    const ReadAt read = [&local](char* buf, size_t len, uint64_t offset) {
        ssize_t n = 0;
        do
            n = ::pread(::fileno(local.GetStream()), buf, len, static_cast<off_t>(offset));
        while (n < 0 && errno == EINTR);
        return n;
    };
    bool failed = false;
    if (uploadsInParts(length)) {
        failed = !uploadInParts(item, handle, static_cast<uint64_t>(length), read);
    } else {
        uint64_t reported = 0;
        failed = !uploadRange(
            handle, read, 0, static_cast<uint64_t>(length), false, [&] { return item.IsRunning(); },
            [&](int rc, int code, const QXString& text) { reportTransferFailure(item, rc, code, text); },
            [&](uint64_t acked, uint64_t end) {
                const uint64_t mark = progressMark(acked, end);
                if (mark > reported) {
                    reported = mark;
                    const Json::Value info = progress("send", mark, static_cast<uint64_t>(length));
                    item.reportWorkEvent(QXSFTPEvt::Process, QXSFTPStatus::UploadProgress, 0, QXString(), &info);
                }
            });
    }
    // The server may refuse the data only at close (a full disk, a quota).
    const int closed = closeHandle(handle);
    local.Close();
    finishTransfer(item, failed, closed, QXSFTPErr::RemoteWrite, u"SFTP failed to write the remote file!!",
                   QXString::Format(u"%s File Upload Success!", item.m_sPath2));
}

bool QXSFTPSession::uploadRange(LIBSSH2_SFTP_HANDLE* handle, const ReadAt& read, uint64_t from,
                                uint64_t to, bool whole, const std::function<bool()>& going, const TransferFail& fail,
                                const std::function<void(uint64_t, uint64_t)>& onAcked)
{
    CQXLogMng& log = CQXLogMng::GetInstance();
    // libssh2 copies what it is handed into write requests at once, keeps them in flight
    // up to the channel window and answers with what the server has acknowledged. It is
    // always handed the rest of the buffer from the first unacknowledged byte; once a
    // half is acknowledged, the rest moves to the front and the buffer is filled again.
    const size_t half = uploadHalf(to - from);
    std::vector<char> buffer(2 * half);
    uint64_t base = from;  // file offset of buffer[0]
    size_t filled = 0;     // bytes of the file in the buffer
    uint64_t acked = from; // file offset the server has acknowledged
    uint64_t handed = from; // file offset libssh2 has been handed up to
    if (from != 0) {
        std::lock_guard<QXSFTPIoLock> io(m_ioLock);
        libssh2_sftp_seek64(handle, from);
    }
    auto shutSince = std::chrono::steady_clock::now();
    bool atEnd = false;
    bool failed = false;
    while (acked < to && going()) {
        const size_t done = static_cast<size_t>(acked - base);
        if (done >= half) {
            std::memmove(buffer.data(), buffer.data() + done, filled - done);
            base = acked;
            filled -= done;
        }
        while (!atEnd && filled < buffer.size() && base + filled < to) {
            const size_t want = static_cast<size_t>(std::min<uint64_t>(buffer.size() - filled, to - base - filled));
            const ssize_t n = read(buffer.data() + filled, want, base + filled);
            log.LogDebug(u"File Read[%u]", static_cast<unsigned>(std::max<ssize_t>(n, 0)));
            // The file shrank: what it holds now is sent, unless the range must be whole.
            if (n < 0 || (n == 0 && whole)) {
                fail(0, QXSFTPErr::LocalIo, u"Local file read/write failed!!");
                failed = true;
                break;
            }
            atEnd = n == 0;
            filled += static_cast<size_t>(n);
        }
        if (failed || acked == base + filled)
            break;
        const size_t first = static_cast<size_t>(acked - base);
        ssize_t rc = 0;
        bool windowShut = false;
        {
            std::unique_lock<QXSFTPIoLock> io(m_ioLock);
            // A broken connection, or a later one than the command's, is not touched.
            if (!connectionUsable())
                rc = LIBSSH2_ERROR_SOCKET_DISCONNECT;
            LIBSSH2_CHANNEL* channel = rc == 0 ? libssh2_sftp_get_channel(sftpLocked()) : nullptr;
            // On the worker's own channel nothing else is sent, so the window's count
            // holds without the lock and the write may let it go while it waits.
            const bool ownChannel = ownChannelLocked();
            // libssh2 1.10 sends a write request in parts when the window ends inside it,
            // and a request of another command between the parts would corrupt the
            // stream: only what the window takes whole is handed over, and a little of
            // the window stays free for the other commands' requests.
            const auto room = [&]() -> uint64_t {
                const uint64_t window = libssh2_channel_window_write_ex(channel, nullptr);
                uint64_t bytes = window > kWindowReserve ? (window - kWindowReserve) / kRequestCost * kRequestData : 0;
                if (bytes == 0 && handed == acked && window >= kRequestCost)
                    bytes = kRequestData; // never stalls alone
                return bytes;
            };
            if (channel && handed == acked && room() == 0) {
                // libssh2 learns of a window the server opened again only while it reads
                // the connection; reading the channel's error stream reads it without
                // touching the SFTP data.
                char discard[256];
                const uint64_t sent = t_nSent;
                libssh2_channel_read_stderr(channel, discard, sizeof discard);
                noteSends(sent);
                windowShut = room() == 0; // other transfers hold the window
            }
            if (channel && !windowShut) {
                // The same arguments on every retry: a retry after would-block only waits
                // for acknowledgements and takes no new data.
                handed = std::min<uint64_t>(base + filled, handed + room());
                const size_t count = static_cast<size_t>(handed - acked);
                if (ownChannel)
                    io.unlock();
                rc = ioCall([&] { return static_cast<int>(libssh2_sftp_write(handle, buffer.data() + first, count)); },
                            m_settings.noProgressTimeoutMs, u"SFTP Upload waitSSH2Socket [%d]");
            }
        }
        if (windowShut) {
            if (std::chrono::steady_clock::now() - shutSince > std::chrono::milliseconds(m_settings.noProgressTimeoutMs)) {
                fail(LIBSSH2_ERROR_TIMEOUT, QXSFTPErr::RemoteWrite, u"SFTP failed to write the remote file!!");
                failed = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            continue;
        }
        shutSince = std::chrono::steady_clock::now();
        log.LogDebug(u"SFTP Upload Ret/Send/Read:%d/%llu/%llu]", static_cast<int>(rc), acked, base + filled);
        if (rc <= 0) {
            fail(static_cast<int>(rc), QXSFTPErr::RemoteWrite, u"SFTP failed to write the remote file!!");
            failed = true;
            break;
        }
        acked += static_cast<uint64_t>(rc);
        onAcked(acked, atEnd ? base + filled : to);
    }
    // A cancel leaves write requests in flight: they are seen through to their
    // acknowledgement before the close, handing libssh2 the same bytes again so that it
    // takes no new data. A server that does not answer within the cancel's grace breaks
    // the connection instead (see ioCall).
    while (!failed && !going() && handed > acked) {
        const size_t first = static_cast<size_t>(acked - base);
        const size_t count = static_cast<size_t>(handed - acked);
        const int rc = ioCall([&] { return static_cast<int>(libssh2_sftp_write(handle, buffer.data() + first, count)); },
                              m_settings.noProgressTimeoutMs, u"SFTP Upload waitSSH2Socket [%d]");
        if (rc <= 0)
            break;
        acked += static_cast<uint64_t>(rc);
    }
    return !failed;
}

void QXSFTPSession::cmdDownload(QXSFTPWorkItem& item)
{
    CQXLogMng& log = CQXLogMng::GetInstance();
    if (!hasSftp()) {
        item.reportWorkEvent(QXSFTPEvt::Process, QXSFTPStatus::Failure, QXSFTPErr::NotInit, u"SFTP session not init!!");
        return;
    }
    DownloadFile local;
    if (!local.Create(item.m_sPath1)) {
        item.reportWorkEvent(QXSFTPEvt::Process, QXSFTPStatus::Failure, QXSFTPErr::LocalFile, u"Local file is not accessible!!");
        return;
    }
    LIBSSH2_SFTP_HANDLE* handle = openForTransfer(item, item.m_sPath2, LIBSSH2_FXF_READ, 0, QXSFTPErr::OpenRemote,
                                                  u"SFTP failed to open destination path!!");
    if (!handle)
        return;
    int64_t size = 0;
    const int statRc = fileSize(handle, size);
    if (statRc < 0 || !item.IsRunning()) {
        closeHandle(handle);
        if (item.IsRunning())
            reportTransferFailure(item, statRc, QXSFTPErr::FileStats, u"SFTP failed to get file stats!!");
        else
            reportCancel(item);
        return;
    }
    bool failed = false;
    const bool inParts = downloadsInParts(size);
    if (inParts)
        failed = !downloadInParts(item, handle, static_cast<uint64_t>(size),
                                  [&](const char* data, size_t len, uint64_t offset) {
                                      return local.WriteAt(data, len, offset);
                                  });
    // A small file gets a buffer of its size: zeroing a whole chunk costs more than
    // moving a few KiB.
    std::vector<char> buffer(inParts ? 0
                                     : (size >= 0 ? static_cast<size_t>(std::clamp<int64_t>(size, 1, kReadChunk))
                                                  : kReadChunk));
    uint64_t received = 0;
    uint64_t reported = 0;
    while (!inParts && size != 0 && item.IsRunning()) {
        ssize_t rc = 0;
        {
            // libssh2 asks the server for four times what it is given ahead; asking for no
            // more than the rest of the file spares a small file dozens of empty reads.
            const size_t want = size > 0 ? static_cast<size_t>(std::min<uint64_t>(buffer.size(), static_cast<uint64_t>(size) - received))
                                         : buffer.size();
            rc = ioCall([&] { return static_cast<int>(libssh2_sftp_read(handle, buffer.data(), want)); },
                        m_settings.noProgressTimeoutMs, u"SFTP Download waitSSH2Socket [%d]");
        }
        log.LogDebug(u"SFTP Download Ret/RecvTotal:%d/%llu]", static_cast<int>(rc), received);
        if (rc == 0)
            break;
        if (rc < 0) {
            reportTransferFailure(item, static_cast<int>(rc), QXSFTPErr::RemoteRead, u"SFTP failed to read the remote file!!");
            failed = true;
            break;
        }
        if (!local.Write(buffer.data(), static_cast<size_t>(rc))) {
            reportTransferFailure(item, 0, QXSFTPErr::LocalIo, u"Local file read/write failed!!");
            failed = true;
            break;
        }
        received += static_cast<uint64_t>(rc);
        // libssh2 answers with what has arrived, often one 30000-byte reply: one event
        // per step, and the last.
        const uint64_t mark = progressMark(received, size > 0 ? static_cast<uint64_t>(size) : UINT64_MAX);
        if (mark > reported) {
            reported = mark;
            const Json::Value info = progress("recv", mark, static_cast<uint64_t>(std::max<int64_t>(size, 0)));
            item.reportWorkEvent(QXSFTPEvt::Process, QXSFTPStatus::DownloadProgress, 0, QXString(), &info);
        }
        if (size > 0 && received >= static_cast<uint64_t>(size))
            break;
    }
    closeHandle(handle);
    const int committed = !failed && item.IsRunning() && local.Commit() ? 0 : -1;
    finishTransfer(item, failed, committed, QXSFTPErr::LocalIo, u"Local file read/write failed!!",
                   QXString::Format(u"%s File Download Success!", item.m_sPath2));
}

void QXSFTPSession::cmdRemoteCopy(QXSFTPWorkItem& item)
{
    CQXLogMng& log = CQXLogMng::GetInstance();
    if (!hasSftp()) {
        item.reportWorkEvent(QXSFTPEvt::Process, QXSFTPStatus::Failure, QXSFTPErr::NotInit, u"SFTP session not init!!");
        return;
    }
    LIBSSH2_SFTP_HANDLE* source =
        openForTransfer(item, item.m_sPath2, LIBSSH2_FXF_READ, 0, QXSFTPErr::OpenRemote, u"SFTP failed to open source path!!");
    if (!source)
        return;
    int64_t size = 0;
    const int statRc = fileSize(source, size);
    if (statRc < 0 || !item.IsRunning()) {
        closeHandle(source);
        if (item.IsRunning())
            reportTransferFailure(item, statRc, QXSFTPErr::FileStats, u"SFTP failed to source file stats!!");
        else
            reportCancel(item);
        return;
    }
    LIBSSH2_SFTP_HANDLE* dest = openForTransfer(
        item, item.m_sPath3, LIBSSH2_FXF_WRITE | LIBSSH2_FXF_CREAT | LIBSSH2_FXF_TRUNC,
        LIBSSH2_SFTP_S_IRUSR | LIBSSH2_SFTP_S_IWUSR | LIBSSH2_SFTP_S_IRGRP | LIBSSH2_SFTP_S_IROTH, QXSFTPErr::OpenCopyDest,
        u"SFTP failed to open dest path!!");
    if (!dest) {
        closeHandle(source);
        return;
    }
    std::vector<char> buffer(kCopyChunk);
    uint64_t written = 0;
    bool failed = false;
    while (size != 0 && item.IsRunning() && !failed) {
        ssize_t got = 0;
        {
            got = ioCall([&] { return static_cast<int>(libssh2_sftp_read(source, buffer.data(), buffer.size())); },
                         m_settings.noProgressTimeoutMs, u"SFTP RemoteFileCopy(Read) waitSSH2Socket [%d]");
        }
        log.LogDebug(u"SFTP RemoteFileCopy Ret/WriteTotal:%d/%llu]", static_cast<int>(got), written);
        if (got == 0)
            break;
        if (got < 0) {
            reportTransferFailure(item, static_cast<int>(got), QXSFTPErr::RemoteRead, u"SFTP failed to read the remote file!!");
            failed = true;
            break;
        }
        size_t done = 0;
        while (done < static_cast<size_t>(got)) {
            ssize_t rc = 0;
            {
                rc = ioCall([&] { return static_cast<int>(libssh2_sftp_write(dest, buffer.data() + done,
                                                                             static_cast<size_t>(got) - done)); },
                            m_settings.noProgressTimeoutMs, u"SFTP RemoteFileCopy(Write) waitSSH2Socket [%d]");
            }
            if (rc <= 0) {
                reportTransferFailure(item, static_cast<int>(rc), QXSFTPErr::RemoteWrite,
                                      u"SFTP failed to write the remote file!!");
                failed = true;
                break;
            }
            done += static_cast<size_t>(rc);
        }
        if (failed)
            break;
        written += static_cast<uint64_t>(got);
        const Json::Value info = [&] {
            Json::Value v(Json::objectValue);
            v["total"] = std::to_string(std::max<int64_t>(size, 0));
            v["write"] = std::to_string(written);
            return v;
        }();
        item.reportWorkEvent(QXSFTPEvt::Process, QXSFTPStatus::CopyProgress, 0, QXString(), &info);
        if (size > 0 && written >= static_cast<uint64_t>(size))
            break;
    }
    closeHandle(source);
    const int closed = closeHandle(dest);
    finishTransfer(item, failed, closed, QXSFTPErr::RemoteWrite, u"SFTP failed to write the remote file!!",
                   QXString::Format(u"%s RemoteFileCopy Success!", item.m_sPath2));
}
