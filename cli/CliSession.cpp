/*
 * Drives one engine session for the command line and turns the engine's asynchronous events into
 * results. onSFTPRecvData receives every event: session events (connect, login, refusals) go to a
 * list that each call clears before it starts and reads afterwards, while work events are stored
 * per item id in m_items, with progress forwarded to the current callback. Queued commands run as
 * startQueued, then waitAny blocking on m_changed until the item's end event, then take moving its
 * state out; immediate commands return their result directly. m_lock guards the event list,
 * m_items and m_running, while m_progress and m_bNamesOnly are set only around one run.
 */
#include "CliSession.h"

#include "common/QXRandomId.h"
#include "sftp/QXSFTPCodes.h"

#include <json/reader.h>
#include <rapidjson/document.h>

#include <cstdlib>
#include <cstring>

namespace {

bool parseJson(const std::string& text, Json::Value& out)
{
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    return reader->parse(text.data(), text.data() + text.size(), &out, &errors) && out.isObject();
}

// Accepts a count as a decimal string or an unsigned number; a missing field, any other type or a
// non-numeric string gives 0.
uint64_t counter(const rapidjson::Value& info, const char* name)
{
    if (!info.IsObject() || !info.HasMember(name))
        return 0;
    const rapidjson::Value& v = info[name];
    if (v.IsString())
        return std::strtoull(v.GetString(), nullptr, 10);
    return v.IsUint64() ? v.GetUint64() : 0;
}

// A string is returned as it is and an integer in decimal, so errcode 7 and "7" both give "7"; any
// other type gives an empty text.
std::string text(const rapidjson::Value& obj, const char* name)
{
    if (!obj.IsObject() || !obj.HasMember(name))
        return std::string();
    const rapidjson::Value& v = obj[name];
    if (v.IsString())
        return std::string(v.GetString(), v.GetStringLength());
    if (v.IsInt64())
        return std::to_string(v.GetInt64());
    return std::string();
}

} // namespace

// The session name is "sfw_" followed by a random id; every call to the client names this session
// with it.
CliSession::CliSession(const QXSFTPSettings& settings)
    : m_client(std::make_unique<QXSFTPClient>(settings)),
      m_sName(QXString(u"sfw_") + QXRandomId::Make(QXRandomId::kItemIdLength))
{
}

CliSession::~CliSession()
{
    // The session is disconnected while the client still exists, and only then is the client
    // destroyed.
    m_client->disconnectSession(m_sName);
    m_client.reset();
}

std::string CliSession::errorLine(const std::string& json)
{
    Json::Value v;
    if (!parseJson(json, v))
        return "[-1] malformed event from the engine";
    // jsoncpp's asString also renders a number, so a numeric errcode prints as digits; a missing
    // code or message is left empty.
    return "[" + v.get("errcode", "").asString() + "] " + v.get("errmsg", "").asString();
}

void CliSession::onSFTPRecvData(uint8_t ucStatus, uint8_t ucCmd, uint8_t ucWorkEvt, const char* sJsonParam,
                                const void*, uint32_t)
{
    if (ucWorkEvt == QXSFTPEvt::Session) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_sessionEvents.push_back(SessionEvent{ucStatus, ucCmd, sJsonParam ? sJsonParam : ""});
        return;
    }
    // The names-only path takes just the successful listing events of a flat ls; the end event and
    // every other event still go to onWorkEvent.
    if (m_bNamesOnly && sJsonParam && ucCmd == QXSFTPCmd::ListDir && ucWorkEvt == QXSFTPEvt::Process &&
        ucStatus == QXSFTPStatus::Success) {
        onListingNames(sJsonParam);
        return;
    }
    onWorkEvent(ucStatus, ucWorkEvt, sJsonParam ? sJsonParam : "");
}

void CliSession::onListingNames(const char* json)
{
    auto names = std::make_shared<CliListingNames>();
    if (!names->Read(json))
        return; // without an id it belongs to no command
    std::lock_guard<std::mutex> lock(m_lock);
    // A listing whose entries lack names is stored as well, with its reason kept in the names'
    // error().
    m_items[names->itemId()].names = std::move(names);
}

void CliSession::onWorkEvent(uint8_t status, uint8_t workEvt, const char* json)
{
    // A listing's text is megabytes: parsed in place, its names are not copied again.
    auto event = std::make_shared<Event>();
    // The copy includes the terminating NUL because ParseInsitu writes string terminators into the
    // buffer; the document's strings point into event->text, so the Event keeps the two together.
    event->text.assign(json, json + std::strlen(json) + 1);
    rapidjson::Document& doc = event->doc;
    doc.ParseInsitu(event->text.data());
    if (doc.HasParseError() || !doc.IsObject())
        return; // without an id it belongs to no command
    const std::string id = text(doc, "itemid");
    const bool isProgress = workEvt == QXSFTPEvt::Process &&
                            (status == QXSFTPStatus::UploadProgress || status == QXSFTPStatus::DownloadProgress ||
                             status == QXSFTPStatus::CopyProgress);
    // Progress events take no lock and touch no item state; the callback gets the sum of the send,
    // recv and write counters as done, together with the total.
    if (isProgress) {
        if (m_progress && doc.HasMember("info")) {
            const rapidjson::Value& info = doc["info"];
            const uint64_t done = counter(info, "send") + counter(info, "recv") + counter(info, "write");
            m_progress(done, counter(info, "total"));
        }
        return;
    }
    std::lock_guard<std::mutex> lock(m_lock);
    // An event with no itemid files under the empty id.
    ItemState& state = m_items[id];
    if (workEvt == QXSFTPEvt::Process) {
        if (status != QXSFTPStatus::Success) {
            // A tree delete reports each entry it could not remove before its outcome.
            state.failed = true;
            state.errors.push_back("[" + text(doc, "errcode") + "] " + text(doc, "errmsg"));
        } else if (doc.HasMember("info") && doc["info"].IsObject() && doc["info"].HasMember("rootpath")) {
            // A later listing event for the same item replaces an earlier one.
            state.listing = std::move(event);
        }
    } else if (workEvt == QXSFTPEvt::End) {
        // Only the end event wakes waitAny; a failing Process event sets failed, but the item
        // still waits for its end.
        state.ended = true;
        if (status != QXSFTPStatus::Success)
            state.failed = true;
        m_changed.notify_all();
    }
}

CliSession::ConnectResult CliSession::connectResult()
{
    SessionEvent last;
    bool found = false;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        for (const SessionEvent& e : m_sessionEvents)
            if (e.cmd == QXSFTPCmd::Connect) {
                last = e;
                found = true;
            }
    }
    if (!found)
        return ConnectResult::SshFailed;
    Json::Value v;
    if (!last.json.empty() && parseJson(last.json, v)) {
        m_hostKey.host = v.get("host", "").asString();
        m_hostKey.port = v.get("port", 0).asInt();
        m_hostKey.keyType = v.get("keytype", "").asString();
        m_hostKey.fingerprint = v.get("fingerprint", "").asString();
        m_hostKey.knownHostsFile = v.get("knownhosts", "").asString();
    }
    switch (last.status) {
    case QXSFTPStatus::Success: return ConnectResult::Connected;
    case QXSFTPStatus::Failure: return ConnectResult::TcpFailed;
    case QXSFTPStatus::HostKeyUnknown: return ConnectResult::HostKeyUnknown;
    case QXSFTPStatus::HostKeyChanged: return ConnectResult::HostKeyChanged;
    case QXSFTPStatus::HostKeyRejected: return ConnectResult::HostKeyRejected;
    default: return ConnectResult::SshFailed;
    }
}

CliSession::ConnectResult CliSession::connect(const std::string& host, int port)
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Cleared so that events from an earlier call are not taken as this one's.
        m_sessionEvents.clear();
    }
    // The connect events arrive on this thread, inside the call.
    if (!m_client->connectSession(m_sName, QXString(host), port, this))
        return ConnectResult::TcpFailed;
    return connectResult();
}

CliSession::ConnectResult CliSession::answerHostKey(QXHostKeyAnswer answer)
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_sessionEvents.clear();
    }
    if (!m_client->answerHostKey(m_sName, answer))
        return ConnectResult::SshFailed;
    return connectResult();
}

CliSession::LoginResult CliSession::login(const std::string& user, const std::string& password,
                                          const std::string& keyFile, std::string* askedKey)
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_sessionEvents.clear();
    }
    m_client->loginSession(m_sName, QXString(user), QXString(password), QXString(keyFile));
    std::lock_guard<std::mutex> lock(m_lock);
    // Reads from the newest event back, so the last login event decides; with none at all the
    // session counts as not connected.
    for (auto it = m_sessionEvents.rbegin(); it != m_sessionEvents.rend(); ++it) {
        if (it->cmd != QXSFTPCmd::Login)
            continue;
        switch (it->status) {
        case QXSFTPStatus::Success: return LoginResult::LoggedIn;
        case QXSFTPStatus::Failure: {
            Json::Value v;
            if (!parseJson(it->json, v))
                return LoginResult::WrongPassword;
            if (v.get("reason", "").asString() == "passphrase") {
                if (askedKey)
                    *askedKey = v.get("keyfile", "").asString();
                return LoginResult::NeedPassphrase;
            }
            // Commas around the list make each method a whole word. "publickey" gives
            // ",publickey,", which has neither password method, so the keys were refused;
            // "publickey,password" or no list at all (",,") counts as a wrong password.
            const std::string methods = "," + v.get("methods", "").asString() + ",";
            if (methods != ",," && methods.find(",password,") == std::string::npos &&
                methods.find(",keyboard-interactive,") == std::string::npos)
                return LoginResult::KeysRefused;
            return LoginResult::WrongPassword;
        }
        case QXSFTPStatus::SftpInitFailed: return LoginResult::SftpFailed;
        default: return LoginResult::NotConnected;
        }
    }
    return LoginResult::NotConnected;
}

std::string CliSession::startQueued(const std::function<QXString()>& queue, Outcome& refused)
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_sessionEvents.clear();
    }
    const std::string id = queue().ToUtf8();
    std::lock_guard<std::mutex> lock(m_lock);
    // An empty id means the engine refused the item; refused is written only in that case.
    if (id.empty()) {
        // Refused before it was queued: the refusal is a session event.
        refused = Outcome();
        for (const SessionEvent& e : m_sessionEvents)
            if (e.status != QXSFTPStatus::Success)
                refused.errors.push_back(errorLine(e.json));
        if (refused.errors.empty())
            refused.errors.push_back("[-1] SFTP session not init!!");
        return id;
    }
    // Recorded so that cancelRunning can reach the item until take removes it.
    m_running.insert(id);
    return id;
}

std::string CliSession::waitAny(const std::vector<std::string>& ids)
{
    std::unique_lock<std::mutex> lock(m_lock);
    std::string ended;
    // The engine bounds every wait of a command and always sends its end event.
    m_changed.wait(lock, [&] {
        // Returns the first id in the given order that has ended; m_items[id] creates a state for
        // an id with no events yet, and take later erases it.
        for (const std::string& id : ids)
            if (m_items[id].ended) {
                ended = id;
                return true;
            }
        return false;
    });
    return ended;
}

CliSession::Outcome CliSession::take(const std::string& id)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_running.erase(id);
    // Moving the state out and erasing it leaves m_items with no entries for finished items.
    ItemState state = std::move(m_items[id]);
    m_items.erase(id);
    Outcome out;
    out.ok = !state.failed;
    out.errors = std::move(state.errors);
    out.listing = std::move(state.listing);
    out.names = std::move(state.names);
    // A failure always carries at least one message.
    if (!out.ok && out.errors.empty())
        out.errors.push_back("[-1] the command failed without a message");
    return out;
}

CliSession::Outcome CliSession::runQueued(const std::function<QXString()>& queue, const Progress& progress)
{
    // Set before the push and cleared after the end, so the workers read it unlocked.
    m_progress = progress;
    Outcome out;
    // On refusal startQueued fills out and returns an empty id, so no wait happens.
    const std::string id = startQueued(queue, out);
    if (!id.empty()) {
        waitAny({id});
        out = take(id);
    }
    m_progress = nullptr;
    return out;
}

// Returns at once with the id, or an empty id with refused filled in; the caller waits with
// waitAny and collects with take.
std::string CliSession::startUpload(const std::string& local, const std::string& remote, Outcome& refused)
{
    return startQueued([&] { return m_client->uploadFile(m_sName, QXString(local), QXString(remote)); }, refused);
}

std::string CliSession::startDownload(const std::string& remote, const std::string& local, Outcome& refused)
{
    // The client takes the local path first, so the arguments are swapped here.
    return startQueued([&] { return m_client->downloadFile(m_sName, QXString(local), QXString(remote)); }, refused);
}

CliSession::Outcome CliSession::runImmediate(const std::function<bool()>& call)
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_sessionEvents.clear();
    }
    Outcome out;
    // Errors come from the session events that are not successes; a failure without any gets a
    // fixed message.
    out.ok = call();
    std::lock_guard<std::mutex> lock(m_lock);
    if (!out.ok) {
        for (const SessionEvent& e : m_sessionEvents)
            if (e.status != QXSFTPStatus::Success)
                out.errors.push_back(errorLine(e.json));
        if (out.errors.empty())
            out.errors.push_back("[-1] not connected");
    }
    return out;
}

bool CliSession::cancelRunning()
{
    m_bCancelled = true;
    std::set<std::string> ids;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // The ids are copied under the lock so that the cancel calls run without holding it.
        ids = m_running;
    }
    bool any = false;
    // any is true when the client accepted at least one cancel.
    for (const std::string& id : ids)
        any |= m_client->cancelWorkItem(m_sName, QXString(id));
    return any;
}

CliSession::Outcome CliSession::list(const std::string& path, bool recursive, bool includeDotNames, bool namesOnly)
{
    // Set before the push and cleared after the end, as the progress callback.
    m_bNamesOnly = namesOnly && !recursive;
    Outcome out = runQueued(
        [&] { return m_client->reqRemoteDir(m_sName, QXString(path), recursive, includeDotNames); }, nullptr);
    m_bNamesOnly = false;
    // A success must bring either the document or the names; without either, the listing fails.
    if (out.ok && !out.listing && !out.names) {
        out.ok = false;
        out.errors.push_back("[-1] the listing came without its document");
    }
    return out;
}

CliSession::Outcome CliSession::upload(const std::string& local, const std::string& remote, const Progress& progress)
{
    return runQueued([&] { return m_client->uploadFile(m_sName, QXString(local), QXString(remote)); }, progress);
}

CliSession::Outcome CliSession::download(const std::string& remote, const std::string& local,
                                         const Progress& progress)
{
    return runQueued([&] { return m_client->downloadFile(m_sName, QXString(local), QXString(remote)); }, progress);
}

CliSession::Outcome CliSession::copy(const std::string& source, const std::string& dest, const Progress& progress)
{
    return runQueued([&] { return m_client->copyRemoteFile(m_sName, QXString(source), QXString(dest)); },
                     progress);
}

CliSession::Outcome CliSession::removeTree(const std::string& path)
{
    return runQueued([&] { return m_client->deleteRemoteDir(m_sName, QXString(path)); }, nullptr);
}

CliSession::Outcome CliSession::rename(const std::string& oldPath, const std::string& newPath)
{
    return runImmediate([&] { return m_client->renameRemote(m_sName, QXString(oldPath), QXString(newPath)); });
}

CliSession::Outcome CliSession::removeFile(const std::string& path)
{
    return runImmediate([&] { return m_client->deleteRemoteFile(m_sName, QXString(path)); });
}

CliSession::Outcome CliSession::makeDir(const std::string& path)
{
    return runImmediate([&] { return m_client->makeRemoteDir(m_sName, QXString(path)); });
}

CliSession::Outcome CliSession::makeDirs(const std::string& path)
{
    Outcome out = runImmediate([&] { return m_client->makeRemoteDirs(m_sName, QXString(path)); });
    if (!out.ok && out.errors.size() > 1)
        out.errors.erase(out.errors.begin(), out.errors.end() - 1); // the level that stopped it
    return out;
}

bool CliSession::exists(const std::string& path)
{
    // Gives only yes or no, with no error text.
    return m_client->existsRemotePath(m_sName, QXString(path));
}
