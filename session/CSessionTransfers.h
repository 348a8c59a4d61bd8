#pragma once

#include "IQXSessionTransfers.h"
#include "QXTransferProgress.h"
#include "QXTransferRequest.h"
#include "QXUpDownMngr.h"

#include "common/QXString.h"

#include <QObject>
#include <QTimer>

#include <atomic>
#include <map>
#include <memory>
#include <set>
#include <vector>

class CSessionController;
class IQXTransferHost;
class QXSFTPClient;

// The transfers of one session window: builds the queue from the panes' selections
// (remote folders through recursive listings with dot names), runs it as a batch with up
// to four files moving at once (started in queue order, so their round trips overlap),
// follows their events into the progress overlay, and ends the batch: the receiving panes
// refresh once, a failure is told as "[code] message" with what was not transferred.
// Everything runs on the window's thread; engine events arrive posted. The remote folders
// an upload needs are checked and made on the controller's engine-call thread (a slow
// server must not hold the window); the batch goes on when the answer comes back.
//
// One batch at a time: a request made while a batch runs appends to it; an item is sent
// once, in its own direction. A download's local target and remote root are fixed when
// it is requested.
class CSessionTransfers : public QObject, public IQXSessionTransfers {
    Q_OBJECT
public:
    // The controller gets the window's notifications (start a batch, refresh a pane) as
    // posted QXFrameNotifyEvents, and runs the remote-folder checks on its call thread.
    CSessionTransfers(QXSFTPClient& client, const QXString& frameName, const QXString& sessionName,
                      const QXString& host, CSessionController* controller, IQXTransferHost& view,
                      QObject* parent = nullptr);
    ~CSessionTransfers() override;

    // IQXSessionTransfers
    void OnRequest(const QXString& type, const QXString& subType, const std::string& json) override;
    bool OnListing(const QXString& itemId, const std::string& json) override;
    void OnListingEnd(const QXString& itemId) override;
    void OnTransferEvent(uint8_t status, uint8_t cmd, uint8_t workEvt, const std::string& json) override;
    void OnStartBatch(int32_t code, int64_t argument) override;

    // The overlay's Cancel: stops the running transfers through the engine, drops the rest
    // of the batch and the folder listings still awaited.
    void Cancel();

    bool IsRunning() const { return m_bRunning; }
    // Batches ended so far, however they ended.
    size_t BatchesEnded() const { return m_nBatchesEnded; }
    size_t QueuedCount() const { return m_queue.GetCount(); }
    // Transfers of the batch in the engine now.
    size_t RunningCount() const { return m_running.size(); }
    size_t PendingListings() const { return m_pending.size(); }
    const QXUpDownMngr& Queue() const { return m_queue; }
    const QXTransferProgress& Progress() const { return m_progress; }
    // Progress repaints are coalesced to one per this many milliseconds.
    static constexpr int kRepaintMs = 50;
    // Files of a batch that move at once (the engine runs four commands at a time).
    static constexpr size_t kAtOnce = 4;
    // How far ahead of the next item remote folders are asked for.
    static constexpr size_t kLookAhead = 32;

private:
    struct PendingFolder {
        QXString localTarget;
        QXString remoteRoot;
    };
    // A transfer handed to the engine and not ended yet.
    struct RunningItem {
        QXString engineId;
        bool started = false;      // the engine began it
        QXString errCode;          // its failure, from its outcome event
        QXString errMsg;
        uint64_t total = 0;        // its last progress
        uint64_t done = 0;
    };

    void BuildUpload(const std::string& json);
    void BuildDownload(const std::string& json);
    void PostNotify(int32_t code, int64_t argument);
    void PostStart(int32_t code);
    void TellRefusals();
    void StartBatch();
    // Starts queued items in order while places are free; ends the batch when nothing
    // runs or waits any more.
    void Fill();
    // Asks the call thread, once a batch, whether the remote folder is there or could be
    // made; the answer continues the batch in FolderChecked.
    void AskRemoteFolder(const QXString& folder);
    void FolderChecked(uint64_t batch, const QXString& folder, int outcome);
    // The remote folder an upload item needs: its own for a folder item.
    static const QXString& RemoteFolderOf(const QXUpDownItem& item);
    void ShowCurrent(bool now);
    // The item is not transferred; an upload that had opened its remote file may have
    // left part of it. The batch's first failure stops it from starting more.
    void ItemFailed(size_t position, const QXString& code, const QXString& message, bool opened);
    // Ends the batch, with the message of a failure or a cancel.
    void Finish();
    void EndBatch();

    QXSFTPClient& m_client;
    QXString m_sFrameName;
    QXString m_sSessionName;
    QXString m_sHost;
    CSessionController* m_pController;
    IQXTransferHost& m_view;

    QXUpDownMngr m_queue;
    QXTransferRequest m_builder{m_queue};
    std::map<QXString, PendingFolder> m_pending; // folder listings awaited, by engine id
    std::set<QXString> m_dropped;                // listings of a cancelled batch, until they end
    bool m_bShowProgress = true;

    bool m_bRunning = false;
    size_t m_nBatchesEnded = 0;
    size_t m_nNext = 0;                     // position of the next item to start
    size_t m_nLookedAhead = 0;              // items before it were looked at for their folders
    std::map<size_t, RunningItem> m_running; // by position: the first is the one shown
    std::vector<size_t> m_notDone;          // positions that failed
    std::vector<QXString> m_incomplete;     // remote files an interrupted upload left
    bool m_bFailed = false;
    QXString m_sFailCode;                   // the batch's first failure
    QXString m_sFailMsg;
    bool m_bCancel = false;
    bool m_bSentUpload = false;
    bool m_bSentDownload = false;
    std::set<QXString> m_remoteFolders; // known to exist in this batch
    std::set<QXString> m_askedFolders;  // asked for, the answer not in yet
    std::map<QXString, int> m_folderFailures; // answered: not there and not made, or no session
    uint64_t m_nBatch = 0;              // counts batches: an answer for an ended one is dropped
    // False once the batch has ended: its checks still waiting on the call thread make nothing.
    std::shared_ptr<std::atomic<bool>> m_batchAlive = std::make_shared<std::atomic<bool>>(false);

    QXTransferProgress m_progress;
    bool m_bOverlayShown = false;
    QTimer m_repaint;
};
