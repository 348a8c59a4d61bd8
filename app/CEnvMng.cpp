/*
 * Keeps the program's three settings files, each loaded into a CQXINIFileMng with a default and a
 * user layer. It offers typed reads and writes, plus session, group, last-used and
 * window-rectangle records built on them. Every read takes the merged layer and every write goes
 * to the user layer. SaveSession, DeleteSession, AddGroup and SetLastUsedSession save their file
 * at once, while the rectangle writes wait for a later save. A process-wide instance is created
 * lazily by GetInstance, and its destructor saves all three files.
 */
#include "CEnvMng.h"

#include "common/QXRandomId.h"

#include <algorithm>
#include <climits>
#include <set>

namespace {

// Reads use the merged view, in which a user value hides the default; writes use only the user
// layer.
constexpr int kMerged = CQXINIFileMng::kLayerMerged;
constexpr int kUser = CQXINIFileMng::kLayerUser;

// A group list longer than this is damage; the scan stops there rather than run on.
constexpr int32_t kMaxGroups = 100000;

// Indexed by kEnvIni, kNetIni and kSessionIni, so this order must match those enum values.
const char16_t* const kFileNames[] = {u"env.ini", u"net.ini", u"session.ini"};

CEnvMng* g_instance = nullptr;

bool isNoGroup(const QXString& group)
{
    return group.IsEmpty() || group == QXString(u"None");
}

} // namespace

CEnvMng& CEnvMng::GetInstance()
{
    // Created on the first call; DestroyInstance resets the pointer, so the next call builds and
    // loads a new store.
    if (!g_instance)
        g_instance = new CEnvMng();
    return *g_instance;
}

void CEnvMng::DestroyInstance()
{
    // Deleting runs the destructor, which saves all three files before the pointer is cleared.
    delete g_instance;
    g_instance = nullptr;
}

CEnvMng::CEnvMng()
{
    Create(QXString(), QXString(), false);
}

CEnvMng::CEnvMng(const QXString& configDir, const QXString& userDir)
{
    Create(configDir, userDir, true);
}

void CEnvMng::Create(const QXString& configDir, const QXString& userDir, bool explicitDirs)
{
    for (int32_t index = 0; index < 3; ++index) {
        // Each file gets its own manager. With explicitDirs it is built on the given folders,
        // otherwise with its default constructor.
        auto ini = explicitDirs ? std::make_unique<CQXINIFileMng>(configDir, userDir) : std::make_unique<CQXINIFileMng>();
        ini->Load(kFileNames[index]);
        m_mapIniFiles[index] = std::move(ini);
    }
}

CEnvMng::~CEnvMng()
{
    for (int32_t index = 0; index < 3; ++index)
        SaveFile(index);
}

CQXINIFileMng* CEnvMng::GetIniFile(int file) const
{
    const auto it = m_mapIniFiles.find(file);
    return it == m_mapIniFiles.end() ? nullptr : it->second.get();
}

bool CEnvMng::SaveFile(int file)
{
    CQXINIFileMng* ini = GetIniFile(file);
    // The range check keeps kFileNames from being indexed past its three entries. A missing file
    // or a failed write gives false.
    return ini && file >= 0 && file < 3 && ini->Save(kFileNames[file]);
}

bool CEnvMng::SaveAllFiles()
{
    bool saved = true;
    for (int file : {kEnvIni, kNetIni, kSessionIni}) {
        const CQXINIFileMng* ini = GetIniFile(file);
        if (ini && ini->HasUserChanges())
            saved = SaveFile(file) && saved;
    }
    return saved;
}

QXString CEnvMng::GetString(int file, const QXString& section, const QXString& key) const
{
    const CQXINIFileMng* ini = GetIniFile(file);
    return ini ? ini->GetString(section, key, kMerged) : QXString();
}

void CEnvMng::SetString(int file, const QXString& section, const QXString& key, const QXString& value)
{
    if (CQXINIFileMng* ini = GetIniFile(file))
        ini->SetString(section, key, value, kUser);
}

int32_t CEnvMng::GetInt(int file, const QXString& section, const QXString& key) const
{
    const CQXINIFileMng* ini = GetIniFile(file);
    return ini ? ini->GetInt(section, key, kMerged) : 0;
}

void CEnvMng::SetInt(int file, const QXString& section, const QXString& key, int32_t value)
{
    if (CQXINIFileMng* ini = GetIniFile(file))
        ini->SetInt(section, key, value, kUser);
}

bool CEnvMng::GetBool(const QXString& section, const QXString& key) const
{
    const CQXINIFileMng* ini = GetIniFile(kSessionIni);
    // With no session file loaded, the flag reads as true.
    return ini ? ini->GetBool(section, key, kMerged) : true;
}

void CEnvMng::SetBool(const QXString& section, const QXString& key, bool value)
{
    if (CQXINIFileMng* ini = GetIniFile(kSessionIni))
        ini->SetBool(section, key, value, kUser);
}

void CEnvMng::DeleteKey(const QXString& section, const QXString& key)
{
    if (CQXINIFileMng* ini = GetIniFile(kSessionIni))
        ini->DeleteKey(section, key, kUser);
}

QXStringArray CEnvMng::GetKeys(const QXString& section) const
{
    const CQXINIFileMng* ini = GetIniFile(kSessionIni);
    return ini ? ini->GetKeys(section, kMerged) : QXStringArray();
}

QXString CEnvMng::NewSessionId() const
{
    // The seed repeats every minute and draws within one millisecond are equal, so
    // each retry moves the seed on.
    const unsigned seed = QXRandomId::ClockSeed();
    // The settings file matches names without regard to case, so an identifier that
    // differs from a stored one only in case would share its lines.
    std::set<QXString> listed;
    for (QXString key : GetKeys(u"LIST"))
        listed.insert(key.MakeLower());
    for (unsigned attempt = 0; attempt < 200000; ++attempt) {
        // Attempt n uses seed + n, for n from 0 to 199999; each candidate is "sfw_" followed by
        // kItemIdLength drawn characters.
        const QXString id = QXString(kSessionPrefix) + QXRandomId::MakeFromSeed(seed + attempt, QXRandomId::kItemIdLength);
        QXString folded(id);
        // A candidate is refused if its lowered form is listed, or if a section already carries
        // that exact name; the second test catches sections that have no list entry.
        if (!listed.count(folded.MakeLower()) && GetKeys(id).empty())
            return id;
    }
    // Empty after 200000 refused draws; SaveSession then refuses the empty identifier.
    return QXString();
}

bool CEnvMng::SaveSession(const SessionInfo& info, const QXString& id)
{
    if (id.IsEmpty())
        return false;
    // The list entry has an empty value; only its key matters, since ListSessions enumerates these
    // keys.
    SetString(kSessionIni, u"LIST", id, QXString());
    SetString(kSessionIni, id, u"NAME", info.m_strName);
    SetString(kSessionIni, id, u"HOSTNAME", info.m_strHost);
    SetString(kSessionIni, id, u"GROUP", info.m_strGroup);
    SetInt(kSessionIni, id, u"PORT", info.m_nPort);
    SetBool(id, u"USESAVEID", info.m_bSaveId);
    SetBool(id, u"USESAVEPASSWD", info.m_bSavePassword);
    SetString(kSessionIni, id, u"USERID", info.m_strUserId);
    SetString(kSessionIni, id, u"PASSWORD", info.m_strPassword);
    SetString(kSessionIni, id, u"LASTREMOTEPATH", info.m_strLastRemotePath);
    SetString(kSessionIni, id, u"LASTLOCALPATH", info.m_strLastLocalPath);
    SetString(kSessionIni, id, u"LOGPATH", info.m_strLogPath);
    SetInt(kSessionIni, id, u"MLRCOLPOS", info.m_nColPos);
    // Only sessions that name a key carry the key: the others' sections stay as they were.
    if (info.m_strKeyFile.IsEmpty())
        DeleteKey(id, u"KEYFILE");
    else
        SetString(kSessionIni, id, u"KEYFILE", info.m_strKeyFile);
    // Only "session.ini" is written; the result is the save's, not whether each key was set.
    return SaveFile(kSessionIni);
}

bool CEnvMng::DeleteSession(const SessionInfo& /*info*/, const QXString& id)
{
    if (id.IsEmpty())
        return false;
    // Both removals act on the user layer only.
    DeleteKey(u"LIST", id);
    if (CQXINIFileMng* ini = GetIniFile(kSessionIni))
        ini->DeleteSection(id, kUser);
    return SaveFile(kSessionIni);
}

SessionInfo CEnvMng::LoadSession(const QXString& id) const
{
    SessionInfo info;
    info.m_strSessionId = id;
    info.m_strName = GetString(kSessionIni, id, u"NAME");
    info.m_strHost = GetString(kSessionIni, id, u"HOSTNAME");
    info.m_strGroup = GetString(kSessionIni, id, u"GROUP");
    // A session written by this program always has both numbers; a hand-edited one
    // without them gets the record's defaults rather than port 0 and a zero-width pane.
    const CQXINIFileMng* ini = GetIniFile(kSessionIni);
    // The record's own default is passed as the fallback, so a missing PORT leaves m_nPort as
    // constructed.
    info.m_nPort = ini ? ini->GetInt(id, u"PORT", kMerged, info.m_nPort) : info.m_nPort;
    info.m_bSaveId = GetBool(id, u"USESAVEID");
    info.m_bSavePassword = GetBool(id, u"USESAVEPASSWD");
    info.m_strUserId = GetString(kSessionIni, id, u"USERID");
    info.m_strPassword = GetString(kSessionIni, id, u"PASSWORD");
    info.m_strLastRemotePath = GetString(kSessionIni, id, u"LASTREMOTEPATH");
    info.m_strLastLocalPath = GetString(kSessionIni, id, u"LASTLOCALPATH");
    info.m_strLogPath = GetString(kSessionIni, id, u"LOGPATH");
    info.m_nColPos = ini ? ini->GetInt(id, u"MLRCOLPOS", kMerged, info.m_nColPos) : info.m_nColPos;
    // SAVEFRAMEPOS is read here, but SaveSession does not write it.
    info.m_strSaveFramePos = GetString(kSessionIni, id, u"SAVEFRAMEPOS");
    info.m_strKeyFile = GetString(kSessionIni, id, u"KEYFILE");
    return info;
}

QXStringArray CEnvMng::GetGroups() const
{
    QXStringArray groups;
    // The stored count is clamped to 0..kMaxGroups, so a negative CNT gives no groups and a huge
    // one stops at 100000.
    const int32_t count = std::min(std::max(GetInt(kEnvIni, u"GROUPLIST", u"CNT"), 0), kMaxGroups);
    for (int32_t n = 1; n <= count; ++n)
        groups.push_back(GetString(kEnvIni, u"GROUPLIST", QXString::Format(u"%04d", n)));
    return groups;
}

bool CEnvMng::AddGroup(const SessionInfo& info)
{
    const int32_t count = std::max(GetInt(kEnvIni, u"GROUPLIST", u"CNT"), 0);
    // The duplicate check compares exactly, so "Dev" and "dev" count as different groups.
    for (const QXString& name : GetGroups())
        if (name == info.m_strGroup)
            return false;
    // The upper limit keeps count + 1 from overflowing.
    if (isNoGroup(info.m_strGroup) || count >= INT32_MAX - 1)
        return false;
    SetInt(kEnvIni, u"GROUPLIST", u"CNT", count + 1);
    SetString(kEnvIni, u"GROUPLIST", QXString::Format(u"%04d", count + 1), info.m_strGroup);
    // The save result is not checked; true means the group was added to the user layer.
    SaveFile(kEnvIni);
    return true;
}

QXString CEnvMng::SetLastUsedSession(const SessionInfo& info, const QXString& id, const GroupList& groups)
{
    size_t index = 0;
    const auto entry = groups.find(info.m_strGroup);
    if (entry != groups.end()) {
        // An identifier absent from its group gets the group's size as its index; a group absent
        // from the map gives 0.
        index = entry->second.size();
        for (size_t i = 0; i < entry->second.size(); ++i) {
            if (entry->second[i] == id) {
                index = i;
                break;
            }
        }
    }
    // Empty and "None" both map to "Default"; e.g. the second session of group "Dev" gives
    // "Dev`1", and the first with no group gives "Default`0".
    const QXString position = isNoGroup(info.m_strGroup)
                                  ? QXString::Format(u"Default`%d", static_cast<int>(index))
                                  : QXString::Format(u"%s`%d", info.m_strGroup, static_cast<int>(index));
    SetString(kSessionIni, u"ETC", u"LASTUSEDSESSION", position);
    SaveFile(kSessionIni);
    return position;
}

QXString CEnvMng::GetLastUsedSession() const
{
    return GetString(kSessionIni, u"ETC", u"LASTUSEDSESSION");
}

QXArray<CEnvMng::SessionListItem> CEnvMng::ListSessions(GroupList& groups) const
{
    QXArray<SessionListItem> items;
    for (const QXString& id : GetKeys(u"LIST")) {
        const QXString group = GetString(kSessionIni, id, u"GROUP");
        const QXString name = GetString(kSessionIni, id, u"NAME");
        // Grouped by the raw GROUP value, so "None" and empty are separate keys here; only the
        // exact text "None" is shown as "Default".
        groups[group].push_back(id);
        items.push_back({id, name, group == QXString(u"None") ? QXString(u"Default") : group});
    }
    return items;
}

void CEnvMng::SaveMainRect(const Rect& rect)
{
    // right and bottom are stored under the width and height keys exactly as given.
    SetInt(kEnvIni, u"SFTPCLIENT", u"default_startx", rect.left);
    SetInt(kEnvIni, u"SFTPCLIENT", u"default_starty", rect.top);
    SetInt(kEnvIni, u"SFTPCLIENT", u"default_width", rect.right);
    SetInt(kEnvIni, u"SFTPCLIENT", u"default_height", rect.bottom);
}

bool CEnvMng::LoadMainRect(Rect& rect) const
{
    rect.left = GetInt(kEnvIni, u"SFTPCLIENT", u"default_startx");
    rect.top = GetInt(kEnvIni, u"SFTPCLIENT", u"default_starty");
    rect.right = GetInt(kEnvIni, u"SFTPCLIENT", u"default_width");
    rect.bottom = GetInt(kEnvIni, u"SFTPCLIENT", u"default_height");
    // All four values at zero count as nothing stored, so a rectangle at 0,0 with no size is never
    // restored.
    return !(rect == Rect{});
}

CEnvMng::Rect CEnvMng::GetSessionFrameRect() const
{
    Rect rect;
    rect.left = GetInt(kEnvIni, u"SESSION_FRAME", u"default_startx");
    rect.top = GetInt(kEnvIni, u"SESSION_FRAME", u"default_starty");
    rect.right = GetInt(kEnvIni, u"SESSION_FRAME", u"default_width");
    rect.bottom = GetInt(kEnvIni, u"SESSION_FRAME", u"default_height");
    return rect;
}
