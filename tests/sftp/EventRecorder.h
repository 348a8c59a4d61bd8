#pragma once

#include "sftp/IQXSFTPDelegate.h"

#include <json/value.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace qxtest {

struct SftpEvent {
    int status = 0;
    int cmd = 0;
    int evt = 0;
    std::string json;
    Json::Value parsed; // null when the text is empty or not JSON

    std::string itemId() const { return parsed.isObject() ? parsed.get("itemid", "").asString() : std::string(); }
    std::string errcode() const { return parsed.isObject() ? parsed.get("errcode", "").asString() : std::string(); }
    std::string errmsg() const { return parsed.isObject() ? parsed.get("errmsg", "").asString() : std::string(); }
};

// Records every engine event a session delivers, from any thread, and lets a test wait
// (bounded) for the one it expects.
class EventRecorder : public IQXSFTPDelegate {
public:
    using Match = std::function<bool(const SftpEvent&)>;

    void onSFTPRecvData(uint8_t status, uint8_t cmd, uint8_t evt, const char* json, const void* data,
                        uint32_t len) override;

    // The first event from index `from` on that matches, waiting up to `timeout`.
    bool waitFor(const Match& match, SftpEvent* out = nullptr,
                 std::chrono::milliseconds timeout = std::chrono::seconds(60), size_t from = 0);
    // Connection or login result (event 255) for the command.
    bool waitSession(int cmd, SftpEvent* out = nullptr, std::chrono::milliseconds timeout = std::chrono::seconds(60));
    // The end event of a queued command.
    bool waitEnd(const std::string& itemId, SftpEvent* out = nullptr,
                 std::chrono::milliseconds timeout = std::chrono::seconds(120));

    std::vector<SftpEvent> all() const;
    std::vector<SftpEvent> forItem(const std::string& itemId) const;
    size_t size() const;
    void clear();
    // Every event must carry empty data and length 0.
    bool sawData() const;
    // Called with each event after it is recorded, on the thread that delivered it.
    void setHook(std::function<void(const SftpEvent&)> hook);

private:
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<SftpEvent> m_events;
    bool m_sawData = false;
    std::function<void(const SftpEvent&)> m_hook;
};

} // namespace qxtest
