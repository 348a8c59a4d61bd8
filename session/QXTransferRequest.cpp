/*
 * Turns a JSON selection of local entries, or recursive folder listings, into QXUpDownItem objects
 * added to the queue under generated ids, and records a reason for each entry it cannot queue.
 * BuildUpload walks the selection: files go to AddUploadItem, and folders go through
 * CQXFileMng::OpenDir and then ExpandUploadFolder, which recurses depth first.
 * ExpandDownloadFolder does the same over a remote listing. Each selection and each expanded
 * folder draws a fresh prefix from NewPrefix, and ItemId appends the entry's index to it. Refusals
 * build up until TakeRefusalText reports them and clears them.
 */
#include "QXTransferRequest.h"

#include "QXSessionLog.h"
#include "QXUpDownMngr.h"

#include "common/CQXFileMng.h"
#include "common/QXPath.h"
#include "common/QXRandomId.h"

#include <sys/stat.h>

namespace {

// A shared immutable empty array, returned by reference whenever a member is missing, so callers
// can iterate without checks.
const rapidjson::Value& EmptyArray()
{
    static const rapidjson::Value empty(rapidjson::kArrayType);
    return empty;
}

// Returns empty text for a non-object, a missing member or a non-string value. Otherwise it reads
// exactly GetStringLength bytes rather than stopping at the first zero byte.
QXString StringMember(const rapidjson::Value& object, const char* name)
{
    if (!object.IsObject())
        return QXString();
    auto it = object.FindMember(name);
    if (it == object.MemberEnd() || !it->value.IsString())
        return QXString();
    return QXString::FromUtf8(std::string_view(it->value.GetString(), it->value.GetStringLength()));
}

// Has the same fallbacks as StringMember and gives EmptyArray for anything that is not an array.
const rapidjson::Value& ArrayMember(const rapidjson::Value& object, const char* name)
{
    if (!object.IsObject())
        return EmptyArray();
    auto it = object.FindMember(name);
    return it != object.MemberEnd() && it->value.IsArray() ? it->value : EmptyArray();
}

bool IsDotOrDotDot(const QXString& name)
{
    return name == u"." || name == u"..";
}

// A local child that is a file: regular files only (a FIFO or a device would hold the
// engine's worker, a socket cannot be read); links are followed, as a copy does.
const char16_t* LocalFileProblem(const QXString& path)
{
    struct stat st {};
    if (::stat(path.ToUtf8().c_str(), &st) != 0)
        return u"not accessible";
    return S_ISREG(st.st_mode) ? nullptr : u"not a regular file";
}

bool IsLink(const QXString& path)
{
    struct stat st {};
    // lstat, unlike the stat in LocalFileProblem, reports the link itself. A path that cannot be
    // examined counts as not a link.
    return ::lstat(path.ToUtf8().c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

} // namespace

// Malformed JSON or a non-object root returns a Selection with parsed false and no entries, so
// callers can tell bad input from an empty list.
QXTransferRequest::Selection QXTransferRequest::ReadSelection(const std::string& json)
{
    Selection selection;
    rapidjson::Document doc;
    doc.Parse(json.c_str(), json.size());
    if (doc.HasParseError() || !doc.IsObject())
        return selection;
    selection.parsed = true;
    auto front = doc.FindMember("frontqueue");
    // Only a JSON boolean true counts; a 1 or the string "true" leaves frontQueue false.
    selection.frontQueue = front != doc.MemberEnd() && front->value.IsBool() && front->value.GetBool();
    for (const rapidjson::Value& e : ArrayMember(doc, "list").GetArray()) {
        Entry entry;
        if (e.IsObject()) {
            auto isFile = e.FindMember("isfile");
            // Accepts a nonzero integer or boolean true; any other type leaves isFile false, so
            // the entry is handled as a folder. Every list element yields an Entry, and a
            // non-object one has empty path and name.
            entry.isFile = isFile != e.MemberEnd() &&
                           ((isFile->value.IsInt64() && isFile->value.GetInt64() != 0) ||
                            (isFile->value.IsBool() && isFile->value.GetBool()));
        }
        entry.path = StringMember(e, "path");
        entry.name = StringMember(e, "name");
        selection.entries.push_back(std::move(entry));
    }
    return selection;
}

bool QXTransferRequest::HasEntries(const rapidjson::Value& members)
{
    if (!members.IsArray())
        return false;
    // A member with a missing or non-string name also counts as an entry, because its empty name
    // is neither "." nor "..".
    for (const rapidjson::Value& m : members.GetArray())
        if (!IsDotOrDotDot(StringMember(m, "name")))
            return true;
    return false;
}

QXString QXTransferRequest::NewPrefix()
{
    // Retries until the set accepts a prefix it has not held before. The set only grows, so a
    // prefix is never repeated for the life of this builder.
    for (;;) {
        QXString prefix = QXRandomId::Make(QXRandomId::kPrefixLength);
        if (m_prefixes.insert(prefix).second)
            return prefix;
    }
}

QXString QXTransferRequest::ItemId(const QXString& prefix, size_t index)
{
    // The index is zero-padded to four digits: prefix "P" with index 7 gives "P0007", and indexes
    // from 10000 upward get five digits.
    return QXString::Format(u"%s%04d", prefix, static_cast<int>(index));
}

bool QXTransferRequest::Queue(const QXString& id, QXUpDownItem&& item, const QXString& shownPath)
{
    // If Add refuses the id, the moved item is destroyed with the unique_ptr. The refusal names
    // shownPath, so the user sees a file path rather than the id.
    if (m_queue.Add(id, std::make_unique<QXUpDownItem>(std::move(item))))
        return true;
    Refuse(shownPath, u"its queue id is taken");
    return false;
}

bool QXTransferRequest::AddUploadItem(const QXString& id, const QXString& localFile, const QXString& remoteFolder,
                                      const QXString& name)
{
    // An empty Join result is a refusal, and the reason tells apart no open remote folder from a
    // name that Join would not accept.
    const QXString remote = QXPath::Join(remoteFolder, name);
    if (remote.IsEmpty()) {
        Refuse(localFile, remoteFolder.IsEmpty() ? u"no remote folder is open" : u"the name is not one entry of a folder");
        return false;
    }
    // The local source is checked before anything is built, so only regular files reach the queue.
    if (const char16_t* problem = LocalFileProblem(localFile)) {
        Refuse(localFile, problem);
        return false;
    }
    QXUpDownItem item;
    item.direction = QXUpDownItem::Direction::Upload;
    item.localPath = localFile;
    item.remotePath = remote;
    item.name = name;
    item.destFolder = remoteFolder;
    return Queue(id, std::move(item), localFile);
}

bool QXTransferRequest::AddDownloadItem(const QXString& id, const QXString& localFolder, const QXString& remoteFile,
                                        const QXString& name)
{
    // Unlike an upload, nothing checks the remote source here; only the local target path has to
    // form.
    const QXString local = QXPath::Join(localFolder, name);
    if (local.IsEmpty()) {
        Refuse(remoteFile, localFolder.IsEmpty() ? u"no local folder is open" : u"the name is not one entry of a folder");
        return false;
    }
    QXUpDownItem item;
    item.direction = QXUpDownItem::Direction::Download;
    item.localPath = local;
    item.remotePath = remoteFile;
    item.name = name;
    item.destFolder = localFolder;
    return Queue(id, std::move(item), remoteFile);
}

bool QXTransferRequest::AddFolderItem(const QXString& id, QXUpDownItem::Direction direction,
                                      const QXString& localFolder, const QXString& remoteFolder)
{
    QXUpDownItem item;
    item.direction = direction;
    item.kind = QXUpDownItem::Kind::Folder;
    item.localPath = localFolder;
    item.remotePath = remoteFolder;
    // The receiving folder and the path shown in a refusal both follow the direction: the remote
    // folder receives an upload, the local folder a download.
    item.destFolder = direction == QXUpDownItem::Direction::Upload ? remoteFolder : localFolder;
    return Queue(id, std::move(item), direction == QXUpDownItem::Direction::Upload ? localFolder : remoteFolder);
}

void QXTransferRequest::BuildUpload(const Selection& selection, const QXString& remoteFolder)
{
    // One prefix serves the whole selection. Folders expanded below draw their own prefixes, so
    // their ids cannot overlap the selection's ids.
    const QXString prefix = NewPrefix();
    for (size_t i = 0; i < selection.entries.size(); ++i) {
        const Entry& e = selection.entries[i];
        const QXString id = ItemId(prefix, i);
        QXSessionLog::File(u"[%d] UpLoad(%s) = [%s] %s, AddID=%s", static_cast<int>(i), e.isFile ? u"file" : u"folder", e.name,
                e.path, id);
        if (e.isFile) {
            AddUploadItem(id, e.path, remoteFolder, e.name);
            continue;
        }
        const QXString remote = QXPath::Join(remoteFolder, e.name);
        if (remote.IsEmpty()) {
            Refuse(e.path, remoteFolder.IsEmpty() ? u"no remote folder is open" : u"the name is not one entry of a folder");
            continue;
        }
        rapidjson::Document listing;
        CQXFileMng::GetInstance().OpenDir(e.path, listing, true);
        const rapidjson::Value& members = ArrayMember(listing, "member");
        // An empty or missing member array can mean an empty folder or a listing that failed. stat
        // tells the two apart, and a folder item is queued only for an existing directory.
        if (members.Empty()) {
            struct stat st {};
            if (::stat(e.path.ToUtf8().c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
                Refuse(e.path, u"not accessible");
            else
                AddFolderItem(id, QXUpDownItem::Direction::Upload, e.path, remote);
            continue;
        }
        ExpandUploadFolder(e.path, remote, members);
    }
    // The count is the whole queue's, including items queued before this call.
    QXSessionLog::File(u"UpLoad Item Cnt = %d", static_cast<int>(m_queue.GetCount()));
}

void QXTransferRequest::ExpandUploadFolder(const QXString& localFolder, const QXString& remoteFolder,
                                           const rapidjson::Value& members)
{
    if (!members.IsArray())
        return;
    // Member j gets index j of the listing, so members that are skipped or refused leave gaps in
    // the numbering.
    const QXString prefix = NewPrefix();
    for (rapidjson::SizeType j = 0; j < members.Size(); ++j) {
        const rapidjson::Value& m = members[j];
        const QXString name = StringMember(m, "name");
        const QXString local = QXPath::Join(localFolder, name);
        const QXString remote = QXPath::Join(remoteFolder, name);
        if (local.IsEmpty() || remote.IsEmpty()) {
            // Join gave nothing here, so the shown path is assembled by plain formatting.
            Refuse(QXString::Format(u"%s/%s", localFolder, name), u"the name is not one entry of a folder");
            continue;
        }
        // Local listings mark folders with the text "folder". Anything else, including a missing
        // type, goes to AddUploadItem as a file and is then checked with stat there.
        if (StringMember(m, "type") == u"folder") {
            const rapidjson::Value& children = ArrayMember(m, "member");
            // A folder with members is expanded in place. An empty folder becomes a folder item,
            // unless it is a link, which is refused rather than recreated remotely as a folder.
            if (!children.Empty())
                ExpandUploadFolder(local, remote, children);
            else if (IsLink(local))
                Refuse(local, u"a link to a folder, not followed");
            else
                AddFolderItem(ItemId(prefix, j), QXUpDownItem::Direction::Upload, local, remote);
            continue;
        }
        // Passes the folder and the name rather than the joined remote path, because AddUploadItem
        // joins them itself.
        AddUploadItem(ItemId(prefix, j), local, remoteFolder, name);
    }
}

void QXTransferRequest::ExpandDownloadFolder(const QXString& localFolder, const QXString& remoteFolder,
                                             const rapidjson::Value& members)
{
    if (!members.IsArray())
        return;
    const QXString prefix = NewPrefix();
    for (rapidjson::SizeType j = 0; j < members.Size(); ++j) {
        const rapidjson::Value& m = members[j];
        const QXString name = StringMember(m, "name");
        // A listing with dot names holds the folder itself and its parent.
        if (IsDotOrDotDot(name))
            continue;
        const QXString local = QXPath::Join(localFolder, name);
        const QXString remote = QXPath::Join(remoteFolder, name);
        if (local.IsEmpty() || remote.IsEmpty()) {
            Refuse(QXString::Format(u"%s/%s", remoteFolder, name), u"the name is not one entry of a folder");
            continue;
        }
        // A server that sends no permissions gives no type: taken as a file, as the engine counts it.
        int type = 0;
        // Remote listings use a number: 1 is a folder, and 0 or no type at all is a file. A
        // present non-integer type becomes -1, which is refused with every other value.
        if (m.IsObject()) {
            auto t = m.FindMember("type");
            if (t != m.MemberEnd())
                type = t->value.IsInt() ? t->value.GetInt() : -1;
        }
        if (type == 1) {
            const rapidjson::Value& children = ArrayMember(m, "member");
            // Because HasEntries ignores the dot entries, a folder that lists only "." and ".." is
            // queued as an empty folder item instead of expanding to nothing.
            if (HasEntries(children))
                ExpandDownloadFolder(local, remote, children);
            else
                AddFolderItem(ItemId(prefix, j), QXUpDownItem::Direction::Download, local, remote);
        } else if (type == 0) {
            // AddDownloadItem joins localFolder and name again, which gives the same path as local
            // above.
            AddDownloadItem(ItemId(prefix, j), localFolder, remote, name);
        } else {
            Refuse(remote, u"not a file or folder on the server");
        }
    }
}

QXString QXTransferRequest::TakeRefusalText()
{
    if (m_refusals.empty())
        return QXString();
    // At most 20 refusals appear in the text. With 25 refusals, the text lists 20 and ends "...
    // and 5 more", while the log receives all 25.
    constexpr size_t kShown = 20;
    QXString text(u"These entries were not queued:");
    for (size_t i = 0; i < m_refusals.size() && i < kShown; ++i)
        text += QXString::Format(u"\n%s (%s)", m_refusals[i].path, m_refusals[i].reason);
    if (m_refusals.size() > kShown)
        text += QXString::Format(u"\n... and %d more", static_cast<int>(m_refusals.size() - kShown));
    for (const Refusal& r : m_refusals)
        QXSessionLog::File(u"Not queued: %s (%s)", r.path, r.reason);
    // Clearing them makes the next call return empty text until new refusals arrive.
    m_refusals.clear();
    return text;
}
