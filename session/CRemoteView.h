#pragma once

#include "CFilePaneBase.h"

#include "common/QXMap.h"

class QXSFTPClient;
class SessionInfo;

// The right-hand pane: one folder of the server. Listings are asked of the engine and
// arrive later through the body ("disppath"); the current folder changes only when the
// listing of a folder arrives, and only the newest display request is shown. Rename,
// file delete and make-folder are immediate engine calls; transfers and folder deletes
// go to the controller.
class CRemoteView : public CFilePaneBase {
    Q_OBJECT
public:
    enum Command {
        CmdDownload = 2, CmdNewFolder = 3, CmdRename = 4, CmdDelete = 5, CmdParent = 6, CmdRefresh = 7,
        CmdCopy = 8, CmdPaste = 10, CmdDownloadCopy = 11, CmdUploadPaste = 12
    };

    explicit CRemoteView(QWidget* parent = nullptr);

    // The session (its identifier names the engine session, its user id and last path
    // choose the start folder) and the engine; the process's registry when none is given.
    void SetSession(IQXPaneHost* host, SessionInfo* session, QXSFTPClient* client = nullptr);

    void OnToolCommand(int id) override;
    void OnSelectDirectory(const QXString& path) override;
    // "initpath", "refresh" and "disppath" (the listing event as JSON); others are ignored.
    void OnRequest(const QXString& type, const QXString& subType, const std::string* json) override;
    void RequestSubDirs(const QXString& path) override;

    std::vector<MenuEntry> MenuEntries() const override;
    // The server-side copy list waiting for Paste; empty when none.
    const std::string& GetCopyList() const { return m_strCopyList; }

protected:
    int KeyCommand(const QKeyEvent& key) const override;
    void OpenRow(int row) override;
    void GoToTypedPath() override;
    bool RenameRow(int row, const QString& typed) override;

private:
    enum class Purpose { Display, SubDirs };
    struct Pending {
        Purpose purpose;
        uint64_t seq;
    };

    void ListFolder(const QXString& path, Purpose purpose);
    void ReceiveListing(const std::string& json);
    void Download(const QXString& subType);
    void DeleteSelected();
    void NewFolder();
    void UploadPaste();
    QXString EngineName() const;

    SessionInfo* m_pSession = nullptr;
    QXSFTPClient* m_pClient = nullptr;
    QXMap<QXString, Pending> m_mapListReq;
    uint64_t m_nNextSeq = 1;
    uint64_t m_nShownSeq = 0;
    std::string m_strCopyList;
};
