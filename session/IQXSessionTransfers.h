#pragma once

#include <cstdint>
#include <string>

class QXString;

// The transfer side of a session window (building requests from selections, the batch
// queue and its progress), plugged into the controller. Everything runs on the window's
// thread.
class IQXSessionTransfers {
public:
    virtual ~IQXSessionTransfers() = default;
    // "upload" and "download" requests from the panes (the clipboard ones are the
    // controller's own).
    virtual void OnRequest(const QXString& type, const QXString& subType, const std::string& json) = 0;
    // A listing result; true when it belonged to a folder download (it is then not shown).
    virtual bool OnListing(const QXString& itemId, const std::string& json) = 0;
    // The end of a listing, whatever its outcome (after its result, if it had one).
    virtual void OnListingEnd(const QXString& itemId) = 0;
    // Upload and download events.
    virtual void OnTransferEvent(uint8_t status, uint8_t cmd, uint8_t workEvt, const std::string& json) = 0;
    // Notifications 2 and 3 (start a batch) with their argument.
    virtual void OnStartBatch(int32_t code, int64_t argument) = 0;
};
