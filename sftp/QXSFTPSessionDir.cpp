#include "QXSFTPSession.h"

#include "common/QXPath.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

constexpr size_t kNameBuffer = 8192; // well above any file-system name, so no entry is cut
// Folders deeper than this are not descended into: a server can describe an endless
// tree with harmless names, and a real one is never this deep.
constexpr int kMaxDepth = 256;
// Entries read in a row without a wait before they are written (a server whose replies
// are already there).
constexpr size_t kListBatch = 512;

// For the debug line only; names themselves are kept as sent.
QXString trimBlanks(const char* name, size_t len)
{
    while (len > 0 && name[len - 1] == ' ')
        --len;
    return QXString(std::string_view(name, len));
}

// A folder below the requested one is named, so the failure says which it was.
QXString levelMessage(const char16_t* text, const std::string& path, int depth)
{
    return depth == 0 ? QXString(text) : QXString::Format(u"%s (%s)", text, QXString(path));
}

bool isDotOrDotDot(const std::string& name)
{
    return name == "." || name == "..";
}

bool isAscii(const std::string& name)
{
    return std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

} // namespace

// The reason a refused immediate command gives, from libssh2's error and the SFTP status.
QXString QXSFTPSession::errorReason(int rc)
{
    if (rc == LIBSSH2_ERROR_TIMEOUT)
        return u"no response from the server";
    if (rc != LIBSSH2_ERROR_SFTP_PROTOCOL)
        return u"connection error";
    unsigned long status = 0;
    {
        std::lock_guard<QXSFTPIoLock> io(m_ioLock);
        status = m_pSFTP ? libssh2_sftp_last_error(m_pSFTP) : 0;
    }
    switch (status) {
    case LIBSSH2_FX_NO_SUCH_FILE: return u"no such file or directory";
    case LIBSSH2_FX_PERMISSION_DENIED: return u"permission denied";
    case LIBSSH2_FX_FILE_ALREADY_EXISTS: return u"file already exists";
    case LIBSSH2_FX_DIR_NOT_EMPTY: return u"directory not empty";
    case LIBSSH2_FX_NO_SPACE_ON_FILESYSTEM:
    case LIBSSH2_FX_QUOTA_EXCEEDED: return u"no space left on the server";
    default: return QXString::Format(u"the server refused it (SFTP status %lu)", status);
    }
}

bool QXSFTPSession::immediate(uint8_t cmd, const std::function<int()>& call, const char16_t* waitLine,
                              const QXString& notInit, const QXString& success, const QXString& failure)
{
    int rc = 0;
    bool ready = false;
    {
        std::lock_guard<QXSFTPIoLock> io(m_ioLock);
        ready = m_pSFTP != nullptr && !m_bBroken;
        if (ready)
            rc = ioCall(call, m_settings.noProgressTimeoutMs, waitLine);
    }
    if (!ready) {
        sendSessionEvent(cmd, QXSFTPStatus::Failure, QXSFTPErr::NotInit, notInit);
        return false;
    }
    if (rc != 0) {
        sendSessionEvent(cmd, QXSFTPStatus::Failure, rc, QXString::Format(u"%s (%s)", failure, errorReason(rc)));
        return false;
    }
    sendSessionEvent(cmd, QXSFTPStatus::Success, 0, success);
    return true;
}

bool QXSFTPSession::renameRemote(const QXString& oldPath, const QXString& newPath)
{
    const std::string from = oldPath.ToUtf8();
    const std::string to = newPath.ToUtf8();
    return immediate(
        QXSFTPCmd::Rename,
        [&] {
            return libssh2_sftp_rename_ex(m_pSFTP, from.data(), static_cast<unsigned>(from.size()), to.data(),
                                          static_cast<unsigned>(to.size()),
                                          LIBSSH2_SFTP_RENAME_OVERWRITE | LIBSSH2_SFTP_RENAME_ATOMIC |
                                              LIBSSH2_SFTP_RENAME_NATIVE);
        },
        u"SFTP Rename waitSSH2Socket [%d]", u"SFTP session not init!!",
        QXString::Format(u"%s File Rename Success!", oldPath), QXString::Format(u"%s File Rename Failed!!", oldPath));
}

bool QXSFTPSession::deleteRemoteFile(const QXString& path)
{
    const std::string p = path.ToUtf8();
    return immediate(
        QXSFTPCmd::DeleteFile,
        [&] { return libssh2_sftp_unlink_ex(m_pSFTP, p.data(), static_cast<unsigned>(p.size())); },
        u"SFTP Delete waitSSH2Socket [%d]", u"SFTP session not init!!",
        QXString::Format(u"%s File Delete Success!", path), QXString::Format(u"%s File Delete Failed!!", path));
}

bool QXSFTPSession::makeRemoteDir(const QXString& path)
{
    const std::string p = path.ToUtf8();
    return immediate(
        QXSFTPCmd::MakeDir,
        [&] { return libssh2_sftp_mkdir_ex(m_pSFTP, p.data(), static_cast<unsigned>(p.size()), 0755); },
        u"SFTP Remote Dir waitSSH2Socket [%d]", u"SFTP Dir Make not init!!",
        QXString::Format(u"%s Remote Dir Make Success!", path), QXString::Format(u"%s Remote Dir Make Failed!!", path));
}

bool QXSFTPSession::existsRemotePath(const QXString& path)
{
    int error = 0;
    LIBSSH2_SFTP_HANDLE* handle = openHandle(path, LIBSSH2_FXF_READ, 0, LIBSSH2_SFTP_OPENFILE, error);
    if (handle) {
        closeHandle(handle);
        return true;
    }
    // Only OpenSSH opens a folder for reading; other servers refuse it.
    return isRemoteDir(path);
}

bool QXSFTPSession::isRemoteDir(const QXString& path)
{
    const std::string p = path.ToUtf8();
    LIBSSH2_SFTP_ATTRIBUTES attrs{};
    int rc = 0;
    {
        std::lock_guard<QXSFTPIoLock> io(m_ioLock);
        if (!m_pSFTP)
            return false;
        rc = ioCall([&] { return libssh2_sftp_stat_ex(m_pSFTP, p.data(), static_cast<unsigned>(p.size()),
                                                      LIBSSH2_SFTP_STAT, &attrs); },
                    m_settings.noProgressTimeoutMs);
    }
    return rc == 0 && (attrs.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS) &&
           (attrs.permissions & LIBSSH2_SFTP_S_IFMT) == LIBSSH2_SFTP_S_IFDIR;
}

bool QXSFTPSession::makeRemoteDirs(const QXString& path)
{
    const QXStringArray pieces = QXStringArray::Split(path, u'/');
    QXString prefix = pieces.empty() ? QXString() : pieces[0];
    auto process = [&](const QXString& p) {
        if (!existsRemotePath(p))
            makeRemoteDir(p);
    };
    // The first level of a relative path is a folder to make too (an absolute path's
    // first piece is empty).
    if (!prefix.IsEmpty() && pieces.size() > 1)
        process(prefix);
    for (size_t i = 1; i < pieces.size(); ++i) {
        prefix += u'/';
        prefix += pieces[i];
        process(prefix);
    }
    process(path);
    // Done only when the whole path is a folder now.
    return isRemoteDir(path);
}

LIBSSH2_SFTP_HANDLE* QXSFTPSession::openHandle(const QXString& path, unsigned long flags, long mode, int type,
                                               int& error)
{
    return openHandle(path.ToUtf8(), flags, mode, type, error);
}

LIBSSH2_SFTP_HANDLE* QXSFTPSession::openHandle(const std::string& p, unsigned long flags, long mode, int type,
                                               int& error)
{
    return static_cast<LIBSSH2_SFTP_HANDLE*>(ioOpen(
        [&]() -> void* {
            LIBSSH2_SFTP* sftp = sftpLocked();
            if (!sftp)
                return nullptr;
            return libssh2_sftp_open_ex(sftp, p.data(), static_cast<unsigned>(p.size()), flags, mode, type);
        },
        m_settings.noProgressTimeoutMs, error));
}

int QXSFTPSession::readDir(LIBSSH2_SFTP_HANDLE* handle, std::vector<char>& name, std::vector<char>& longEntry,
                           LIBSSH2_SFTP_ATTRIBUTES& attrs, bool& atEnd)
{
    // libssh2 ends both texts with a zero; the buffers are made once a folder.
    if (name.size() != kNameBuffer) {
        name.assign(kNameBuffer, '\0');
        longEntry.assign(kNameBuffer, '\0');
    }
    attrs = LIBSSH2_SFTP_ATTRIBUTES{};
    // libssh2 answers 0 both at the end and for an entry with an empty name; only an
    // entry writes the name buffer, so a mark left in it tells the end.
    name[0] = '\x01';
    const int rc = ioCall([&] { return libssh2_sftp_readdir_ex(handle, name.data(), name.size() - 1, longEntry.data(),
                                                             longEntry.size() - 1, &attrs); },
                          m_settings.noProgressTimeoutMs);
    atEnd = rc == 0 && name[0] != '\0';
    return rc;
}

void QXSFTPSession::reportUnsafeName(QXSFTPWorkItem& item, const std::string& dir, const std::string& name)
{
    item.reportWorkEvent(QXSFTPEvt::Process, QXSFTPStatus::Failure, QXSFTPErr::UnsafeName,
                         QXString::Format(u"Unsafe name from the server skipped!! (\"%s\" in %s)", QXString(name),
                                          QXString(dir)));
}

int QXSFTPSession::closeHandle(LIBSSH2_SFTP_HANDLE* handle)
{
    return ioCall([&] { return libssh2_sftp_close_handle(handle); }, m_settings.noProgressTimeoutMs);
}

// Reads entries of a folder into the batch, under one I/O call: the names left from the
// server's last reply, then, while the server prepares the next one, writes what has been
// read, and returns with the first entry of that reply, so a call waits once, as a single
// read does. Never returns inside a read: libssh2 keeps the state of a read that is under
// way in the SFTP object, not in the handle.
int QXSFTPSession::readListBatch(LIBSSH2_SFTP_HANDLE* handle, QXSFTPWorkItem& item, const std::string& path,
                                 int depth, ListState& state, ListBatch& batch, bool& atEnd)
{
    CQXLogMng& log = CQXLogMng::GetInstance();
    atEnd = false;
    bool waited = false;
    return ioCall(
        [&] {
            for (;;) {
                if (batch.names.size() < batch.used + kNameBuffer)
                    batch.names.resize(std::max(2 * batch.names.size(), batch.used + kNameBuffer));
                char* name = batch.names.data() + batch.used;
                // libssh2 answers 0 both at the end and for an entry with an empty name;
                // only an entry writes the name buffer, so a mark left in it tells the end.
                name[0] = '\x01';
                LIBSSH2_SFTP_ATTRIBUTES attrs{};
                // The long entry (the server's ls -l line) only goes to the log.
                char* longEntry = nullptr;
                if (log.IsEnabled()) {
                    if (batch.longEntry.size() != kNameBuffer)
                        batch.longEntry.assign(kNameBuffer, '\0');
                    longEntry = batch.longEntry.data();
                }
                const int rc = libssh2_sftp_readdir_ex(handle, name, kNameBuffer - 1, longEntry,
                                                       longEntry ? kNameBuffer - 1 : 0, &attrs);
                if (rc == LIBSSH2_ERROR_EAGAIN) {
                    writeListBatch(item, path, depth, state, batch, false);
                    waited = true;
                    return rc;
                }
                if (rc < 0)
                    return rc;
                if (rc == 0 && name[0] != '\0') {
                    atEnd = true;
                    return 0;
                }
                if (longEntry && longEntry[0])
                    log.LogDebug(u"longentry [%s]", trimBlanks(longEntry, std::strlen(longEntry)));
                batch.entries.push_back(ListBatch::Entry{batch.used, static_cast<size_t>(rc), attrs});
                batch.used += static_cast<size_t>(rc);
                if (waited || batch.entries.size() - batch.written >= kListBatch)
                    return rc;
            }
        },
        m_settings.noProgressTimeoutMs);
}

// Writes the batch's entries in order. Without mayReport (under the I/O lock) it stops at
// the first entry that needs an event or a descent.
void QXSFTPSession::writeListBatch(QXSFTPWorkItem& item, const std::string& path, int depth, ListState& state,
                                   ListBatch& batch, bool mayReport)
{
    while (batch.written < batch.entries.size() && !state.cancelled) {
        const ListBatch::Entry& e = batch.entries[batch.written];
        if (!writeListed(item, path, depth, state, std::string(batch.names.data() + e.at, e.length), e.attrs,
                         mayReport))
            return;
        ++batch.written;
    }
}

// One entry of a listing. False, with nothing written or counted, when it needs an event
// or a descent and mayReport is false.
bool QXSFTPSession::writeListed(QXSFTPWorkItem& item, const std::string& path, int depth, ListState& state,
                                const std::string& raw, const LIBSSH2_SFTP_ATTRIBUTES& attrs, bool mayReport)
{
    // "." and ".." follow the dot rule below; any other name that is not one entry
    // of this folder ("", "a/b", "../x") is never listed, joined or descended into.
    if (!isDotOrDotDot(raw) && !QXPath::IsSafeName(raw)) {
        if (!mayReport)
            return false;
        reportUnsafeName(item, path, raw);
        return true;
    }
    const bool hasPerms = attrs.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS;
    const unsigned long fileType = attrs.permissions & LIBSSH2_SFTP_S_IFMT;
    const int type = fileType == LIBSSH2_SFTP_S_IFREG ? 0 : (fileType == LIBSSH2_SFTP_S_IFDIR ? 1 : 2);
    const bool hasIds = attrs.flags & LIBSSH2_SFTP_ATTR_UIDGID;
    const bool hasSize = attrs.flags & LIBSSH2_SFTP_ATTR_SIZE;
    const bool dot = raw[0] == '.';
    const bool folder = hasPerms && type == 1;
    if (dot && !item.m_bFlagA)
        return true;
    // Hidden folders are listed in full when dot names are asked for.
    const bool descend = folder && item.m_bFlagB && !isDotOrDotDot(raw);
    if (descend && !mayReport)
        return false;

    const int64_t size = hasSize ? static_cast<int64_t>(attrs.filesize) : 0;
    if (folder) {
        ++state.counters.dirs;
    } else if (!dot || !hasPerms || type == 0) {
        ++state.counters.files;
        state.counters.bytes += size;
    }

    auto& out = state.writer;
    out.StartObject();
    if (hasPerms) {
        out.Key("type");
        out.Int(type);
    }
    out.Key("gid");
    out.Uint64(hasIds ? attrs.gid : 0);
    out.Key("uid");
    out.Uint64(hasIds ? attrs.uid : 0);
    if (hasSize) {
        out.Key("size");
        out.Uint64(attrs.filesize);
        out.Key("modify");
        out.Uint(static_cast<uint32_t>(attrs.mtime));
    }
    // The name exactly as sent ("a" and "a  " are two files); only text that is not
    // UTF-8 is replaced, since the document is UTF-8. A plain ASCII name, the usual
    // one, is UTF-8 already and skips the round trip through UTF-16.
    out.Key("name");
    if (isAscii(raw)) {
        out.String(raw.data(), static_cast<rapidjson::SizeType>(raw.size()));
    } else {
        const std::string converted = QXString(raw).ToUtf8();
        out.String(converted.data(), static_cast<rapidjson::SizeType>(converted.size()));
    }
    if (descend) {
        const std::string sub = QXPath::Join(path, raw);
        if (depth + 1 >= kMaxDepth) {
            item.reportWorkEvent(QXSFTPEvt::Process, QXSFTPStatus::Failure, QXSFTPErr::TooDeep,
                                 QXString::Format(u"Folder too deep, not descended into!! (%s)", QXString(sub)));
        } else {
            listLevel(item, sub, depth + 1, state);
        }
    }
    out.EndObject();
    return true;
}

// One directory of a listing, written as the "member" array of the object the writer is
// in; descends into sub-directories when the item asks for it. A folder that cannot be
// opened gets no "member". path is the folder's UTF-8 path, joined from the names exactly
// as the server sent them.
bool QXSFTPSession::listLevel(QXSFTPWorkItem& item, const std::string& path, int depth, ListState& state)
{
    CQXLogMng& log = CQXLogMng::GetInstance();
    int error = 0;
    LIBSSH2_SFTP_HANDLE* handle = openHandle(path, 0, 0, LIBSSH2_SFTP_OPENDIR, error);
    // A cancel that ended the open is told once, by the command.
    if (!handle && !item.IsRunning()) {
        state.cancelled = true;
        return true;
    }
    if (!handle) {
        item.m_bSucceeded = false;
        log.LogDebug(u"Unable to open dir with SFTP [SFTPHandle=%s][nError=%d]", u"NULL", error);
        item.reportWorkEvent(QXSFTPEvt::Process, QXSFTPStatus::Failure, error,
                             levelMessage(u"Unable to open dir with SFTP", path, depth));
        return false;
    }
    log.LogDebug(u"readdir [%s] start", QXString(path));
    state.writer.Key("member");
    state.writer.StartArray();
    int readError = 0;
    ListBatch batch;
    for (;;) {
        if (!item.IsRunning()) {
            state.cancelled = true;
            break;
        }
        bool atEnd = false;
        const int rc = readListBatch(handle, item, path, depth, state, batch, atEnd);
        // What was read before an error or the end is listed too.
        writeListBatch(item, path, depth, state, batch, true);
        batch.entries.clear();
        batch.used = 0;
        batch.written = 0;
        if (state.cancelled)
            break;
        if (rc < 0) {
            log.LogDebug(u"readdir error %d", rc);
            readError = rc;
            break;
        }
        if (atEnd)
            break;
    }
    closeHandle(handle);
    state.writer.EndArray();
    log.LogDebug(u"readdir [%s] end", QXString(path));
    if (readError != 0 && !item.IsRunning())
        state.cancelled = true;
    // A folder that could not be read to its end is a failure, never a short success.
    if (readError != 0 && !state.cancelled) {
        item.m_bSucceeded = false;
        item.reportWorkEvent(QXSFTPEvt::Process, QXSFTPStatus::Failure, readError,
                             levelMessage(u"Unable to read dir with SFTP", path, depth));
        return false;
    }
    return true;
}

void QXSFTPSession::cmdListDir(QXSFTPWorkItem& item)
{
    if (!hasSftp()) {
        item.m_bSucceeded = false;
        item.reportWorkEvent(QXSFTPEvt::Process, QXSFTPStatus::Failure, QXSFTPErr::NotInit, u"SFTP session not init!!");
        return;
    }
    // {"info":{"member":[...],"rootpath","filecnt","subdircnt","dirsize"},"cmd","workevt",
    // "status","itemid","errcode","errmsg"}: written in this order, without a line feed.
    ListState state;
    auto& out = state.writer;
    out.StartObject();
    out.Key("info");
    out.StartObject();
    if (!listLevel(item, item.m_sPath2.ToUtf8(), 0, state))
        return;
    if (state.cancelled) {
        reportCancel(item);
        return;
    }
    const std::string root = item.m_sPath2.ToUtf8();
    const std::string id = item.m_sItemId.ToUtf8();
    const std::string msg = QXString::Format(u"%s Req Remote Dir Success!", item.m_sPath2).ToUtf8();
    out.Key("rootpath");
    out.String(root.data(), static_cast<rapidjson::SizeType>(root.size()));
    out.Key("filecnt");
    out.Int64(state.counters.files);
    out.Key("subdircnt");
    out.Int64(state.counters.dirs);
    out.Key("dirsize");
    out.Int64(state.counters.bytes);
    out.EndObject();
    out.Key("cmd");
    out.Int(QXSFTPCmd::ListDir);
    out.Key("workevt");
    out.Int(QXSFTPEvt::Process);
    out.Key("status");
    out.Int(QXSFTPStatus::Success);
    out.Key("itemid");
    out.String(id.data(), static_cast<rapidjson::SizeType>(id.size()));
    out.Key("errcode");
    out.String("0");
    out.Key("errmsg");
    out.String(msg.data(), static_cast<rapidjson::SizeType>(msg.size()));
    out.EndObject();
    item.m_bSucceeded = true;
    item.reportText(QXSFTPEvt::Process, QXSFTPStatus::Success, false, state.text.GetString());
}

// One level of a tree delete. False only when the directory cannot be opened; removed
// tells whether the directory itself is gone. path is UTF-8, joined from names as sent.
bool QXSFTPSession::deleteLevel(QXSFTPWorkItem& item, const std::string& path, int depth, bool& removed)
{
    CQXLogMng& log = CQXLogMng::GetInstance();
    removed = false;
    int error = 0;
    LIBSSH2_SFTP_HANDLE* handle = openHandle(path, 0, 0, LIBSSH2_SFTP_OPENDIR, error);
    if (!handle && !item.IsRunning())
        return false; // the command tells the cancel
    if (!handle) {
        item.m_bSucceeded = false;
        log.LogDebug(u"Unable to open dir with SFTP [SFTPHandle=%s][nError=%d]", u"NULL", error);
        item.reportWorkEvent(QXSFTPEvt::Process, QXSFTPStatus::Failure, error, u"Unable to delete dir with SFTP");
        return false;
    }
    log.LogDebug(u"deldir [%s] start", QXString(path));
    bool allRemoved = true;
    std::vector<char> name, longEntry;
    LIBSSH2_SFTP_ATTRIBUTES attrs{};
    for (;;) {
        if (!item.IsRunning()) {
            allRemoved = false;
            break;
        }
        bool atEnd = false;
        const int rc = readDir(handle, name, longEntry, attrs, atEnd);
        if (rc < 0) {
            log.LogDebug(u"deldir error %d", rc);
            if (item.IsRunning())
                item.reportWorkEvent(QXSFTPEvt::Process, QXSFTPStatus::Failure, rc, u"Unable to read dir with SFTP");
            allRemoved = false;
            break;
        }
        if (atEnd)
            break;
        const std::string entry(name.data(), static_cast<size_t>(rc));
        const bool folder = (attrs.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS) &&
                            (attrs.permissions & LIBSSH2_SFTP_S_IFMT) == LIBSSH2_SFTP_S_IFDIR;
        // "." and "..", and hidden folders, are left alone.
        if (folder && entry[0] == '.' && (isDotOrDotDot(entry) || QXPath::IsSafeName(entry)))
            continue;
        // A name that is not one entry of this folder ("../x", "a/b", "") would remove
        // something elsewhere: it is never joined.
        const std::string sub = QXPath::Join(path, entry);
        if (sub.empty()) {
            reportUnsafeName(item, path, entry);
            allRemoved = false;
            continue;
        }
        if (!(attrs.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS)) {
            item.reportWorkEvent(QXSFTPEvt::Process, QXSFTPStatus::Failure, QXSFTPErr::NoPermissions,
                                 QXString::Format(u"Deletion failed because you do not have permission!! (%s)",
                                                  QXString(path)));
            allRemoved = false;
        } else if (folder) {
            if (depth + 1 >= kMaxDepth) {
                item.reportWorkEvent(QXSFTPEvt::Process, QXSFTPStatus::Failure, QXSFTPErr::TooDeep,
                                     QXString::Format(u"Folder too deep, not descended into!! (%s)", QXString(sub)));
                allRemoved = false;
                continue;
            }
            bool subRemoved = false;
            if (!deleteLevel(item, sub, depth + 1, subRemoved)) {
                item.reportWorkEvent(QXSFTPEvt::Process, QXSFTPStatus::Failure, QXSFTPErr::DirNotRemoved,
                                     QXString::Format(u"Directory deletion failed!! (%s)", QXString(sub)));
            }
            allRemoved = allRemoved && subRemoved;
        } else {
            int unlinked = 0;
            {
                unlinked = ioCall([&] { return libssh2_sftp_unlink_ex(sftpLocked(), sub.data(), static_cast<unsigned>(sub.size())); },
                                  m_settings.noProgressTimeoutMs, u"SFTP Delete waitSSH2Socket [%d]");
            }
            if (unlinked != 0) {
                item.reportWorkEvent(QXSFTPEvt::Process, QXSFTPStatus::Failure, QXSFTPErr::FileNotRemoved,
                                     QXString::Format(u"File deletion failed!! (%s)", QXString(sub)));
                allRemoved = false;
            }
        }
    }
    closeHandle(handle);
    if (allRemoved) {
        int rc = 0;
        {
            rc = ioCall([&] { return libssh2_sftp_rmdir_ex(sftpLocked(), path.data(), static_cast<unsigned>(path.size())); },
                        m_settings.noProgressTimeoutMs, u"SFTP Remote Dir waitSSH2Socket [%d]");
        }
        removed = rc == 0;
        if (!removed)
            item.reportWorkEvent(QXSFTPEvt::Process, QXSFTPStatus::Failure, QXSFTPErr::DirNotRemoved,
                                 QXString::Format(u"Directory deletion failed!! (%s)", QXString(path)));
    }
    log.LogDebug(u"deldir [%s] end", QXString(path));
    return true;
}

void QXSFTPSession::cmdDeleteDir(QXSFTPWorkItem& item)
{
    if (!hasSftp()) {
        item.m_bSucceeded = false;
        item.reportWorkEvent(QXSFTPEvt::Process, QXSFTPStatus::Failure, QXSFTPErr::NotInit, u"SFTP session not init!!");
        return;
    }
    bool removed = false;
    const bool opened = deleteLevel(item, item.m_sPath2.ToUtf8(), 0, removed);
    if (!item.IsRunning()) {
        reportCancel(item);
        return;
    }
    const Json::Value info(Json::objectValue);
    if (!opened)
        item.reportWorkEvent(QXSFTPEvt::Process, QXSFTPStatus::Failure, QXSFTPErr::DeleteDirFailed,
                             QXString::Format(u"%s Delete Remote Dir Failed!", item.m_sPath2), &info);
    else
        item.reportWorkEvent(QXSFTPEvt::Process, QXSFTPStatus::Success, 0,
                             QXString::Format(u"%s Delete Remote Dir Success!", item.m_sPath2), &info);
    item.m_bSucceeded = true;
}

bool QXSFTPSession::hasSftp()
{
    return m_bSftpReady;
}

void QXSFTPSession::reportCancel(QXSFTPWorkItem& item)
{
    item.m_bSucceeded = false;
    item.reportWorkEvent(QXSFTPEvt::Process, QXSFTPStatus::Failure, QXSFTPErr::Canceled, u"SFTP Canceled by user!!");
}
