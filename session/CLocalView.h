#pragma once

#include "CFilePaneBase.h"

#include <QString>

#include <functional>

class QPushButton;
class SessionInfo;

// The left-hand pane: one local folder, listed at once through CQXFileMng::OpenDir. The
// current folder is always an existing folder ("/" at the top). Rename, delete, new
// folder and paste work on the disk directly; uploads and the clipboard download go to
// the controller.
class CLocalView : public CFilePaneBase {
    Q_OBJECT
public:
    enum Command { CmdUpload = 1, CmdNewFolder = 3, CmdRename = 4, CmdDelete = 5, CmdParent = 6, CmdRefresh = 7,
                   CmdCopy = 8, CmdPaste = 10 };
    // The folder dialog: gets the start folder, answers the chosen one or empty.
    using FolderChooser = std::function<QString(QWidget* parent, const QString& start)>;

    explicit CLocalView(QWidget* parent = nullptr);

    // Keeps both, and shows the session's last local folder; when that is no longer a
    // folder, the documents folder, else home.
    void SetSession(IQXPaneHost* host, SessionInfo* session);

    void OnToolCommand(int id) override;
    void OnSelectDirectory(const QXString& path) override;
    // Only "refresh" is understood.
    void OnRequest(const QXString& type, const QXString& subType, const std::string* json) override;
    void RequestSubDirs(const QXString& path) override;
    // Lists a folder; false (nothing changed) when it is not a folder that can be read.
    bool ListFolder(const QString& path);

    std::vector<MenuEntry> MenuEntries() const override;
    QPushButton* GetBrowseButton() const { return m_pBrowse; }
    // Tests answer the folder dialog through this.
    static void SetFolderChooser(FolderChooser chooser);

protected:
    int KeyCommand(const QKeyEvent& key) const override;
    void OpenRow(int row) override;
    void GoToTypedPath() override;
    bool RenameRow(int row, const QString& typed) override;

private:
    void Browse();
    void Upload();
    void NewFolder();
    void DeleteSelected();
    void Copy();
    void Paste();
    bool ClipboardDownloadWaits() const;

    SessionInfo* m_pSession = nullptr;
    QPushButton* m_pBrowse;
};
