#pragma once

#include "QXUpDownItem.h"

#include "common/QXString.h"

#include <rapidjson/document.h>

#include <set>
#include <string>
#include <vector>

class QXUpDownMngr;

// Turns selections and folder listings into queued single-file transfers. Folders are
// expanded depth first, members in listing order; every selection and every expanded
// folder gets its own id prefix, never one this builder gave before, so queue ids never
// collide. An entry that cannot be queued (a name that would leave its folder, a local
// file that is not a regular file, an id the queue refuses) is never dropped silently:
// it is kept in Refusals with its reason.
class QXTransferRequest {
public:
    struct Entry {
        bool isFile = false;
        QXString path;
        QXString name;
    };
    // A selection document {"list":[{"isfile","path","name"}...],"frontqueue"}: a missing
    // or mistyped "list" is empty, "isfile" 0, "path" and "name" empty, "frontqueue" false.
    struct Selection {
        bool parsed = false;
        bool frontQueue = false;
        std::vector<Entry> entries;
    };
    static Selection ReadSelection(const std::string& json);

    struct Refusal {
        QXString path;
        QXString reason;
    };

    explicit QXTransferRequest(QXUpDownMngr& queue) : m_queue(queue) {}

    // 12 random characters that no earlier prefix of this builder had.
    QXString NewPrefix();
    static QXString ItemId(const QXString& prefix, size_t index);

    // An upload of a selection of local entries into the remote folder.
    void BuildUpload(const Selection& selection, const QXString& remoteFolder);
    // The members of a recursive local listing (CQXFileMng::OpenDir) into the remote folder.
    void ExpandUploadFolder(const QXString& localFolder, const QXString& remoteFolder, const rapidjson::Value& members);
    // The members of a recursive remote listing into the local folder.
    void ExpandDownloadFolder(const QXString& localFolder, const QXString& remoteFolder,
                              const rapidjson::Value& members);

    // Whether a remote listing's members hold anything besides "." and "..".
    static bool HasEntries(const rapidjson::Value& members);

    bool AddUploadItem(const QXString& id, const QXString& localFile, const QXString& remoteFolder,
                       const QXString& name);
    bool AddDownloadItem(const QXString& id, const QXString& localFolder, const QXString& remoteFile,
                         const QXString& name);
    // A folder with nothing to transfer below it, made on the receiving side in its turn.
    bool AddFolderItem(const QXString& id, QXUpDownItem::Direction direction, const QXString& localFolder,
                       const QXString& remoteFolder);

    void Refuse(const QXString& path, const QXString& reason) { m_refusals.push_back({path, reason}); }
    const std::vector<Refusal>& Refusals() const { return m_refusals; }
    // The refusals so far as one message ("" when there are none), and forgets them.
    QXString TakeRefusalText();

private:
    bool Queue(const QXString& id, QXUpDownItem&& item, const QXString& shownPath);

    QXUpDownMngr& m_queue;
    std::set<QXString> m_prefixes;
    std::vector<Refusal> m_refusals;
};
