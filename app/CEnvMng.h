#pragma once

#include "SessionInfo.h"

#include "common/CQXINIFileMng.h"
#include "common/QXArray.h"
#include "common/QXMap.h"
#include "common/QXString.h"
#include "common/QXStringArray.h"

#include <memory>

// The settings store: "env.ini" (groups, main dialog and session window rectangles),
// "net.ini" (kept, unused) and "session.ini" (the sessions, their list and the last
// used one), each a two-layer file of CQXINIFileMng. Reads see the user value over the
// default; writes go to the user copy.
//
// Used from the user-interface thread only. Created on first use; the main dialog
// destroys it at its close, which saves all three files.
class CEnvMng {
public:
    enum { kEnvIni = 0, kNetIni = 1, kSessionIni = 2 };

    struct Rect {
        int32_t left = 0;
        int32_t top = 0;
        int32_t right = 0;
        int32_t bottom = 0;
        bool operator==(const Rect&) const = default;
    };
    // One stored session as the selector lists it.
    struct SessionListItem {
        QXString id;
        QXString name;
        QXString shownGroup; // "Default" for the group "None"
    };
    // Group name -> identifiers of its sessions, in listing order (the main dialog's).
    using GroupList = QXMap<QXString, QXStringArray>;

    static constexpr const char16_t* kSessionPrefix = u"sfw_";

    static CEnvMng& GetInstance();
    // Saves the three files and releases the store; the next GetInstance loads anew.
    static void DestroyInstance();

    // Files in the program's places.
    CEnvMng();
    // Files in the given folders (tests, portable set-ups).
    CEnvMng(const QXString& configDir, const QXString& userDir);
    // Saves every file.
    virtual ~CEnvMng();
    CEnvMng(const CEnvMng&) = delete;
    CEnvMng& operator=(const CEnvMng&) = delete;

    QXString GetString(int file, const QXString& section, const QXString& key) const;
    void SetString(int file, const QXString& section, const QXString& key, const QXString& value);
    int32_t GetInt(int file, const QXString& section, const QXString& key) const;
    void SetInt(int file, const QXString& section, const QXString& key, int32_t value);
    // "session.ini"; true when missing.
    bool GetBool(const QXString& section, const QXString& key) const;
    void SetBool(const QXString& section, const QXString& key, bool value);
    void DeleteKey(const QXString& section, const QXString& key);
    QXStringArray GetKeys(const QXString& section) const;
    CQXINIFileMng* GetIniFile(int file) const;
    bool SaveFile(int file);
    // Saves each of the three files that has something to write; false when one of them
    // could not be written.
    bool SaveAllFiles();

    // A fresh identifier: "sfw_" and 16 characters, drawn again while it names a stored
    // session or section. Empty if no free one was found.
    QXString NewSessionId() const;
    // Writes the record under the identifier and saves "session.ini".
    bool SaveSession(const SessionInfo& info, const QXString& id);
    // Removes the session from the list and its section; saves "session.ini".
    bool DeleteSession(const SessionInfo& info, const QXString& id);
    // A new record with the defaults, filled from the session's section. Missing texts
    // read as empty and missing flags as true; a missing port or column keeps its default.
    SessionInfo LoadSession(const QXString& id) const;
    // Adds the record's group to "GROUPLIST" when it is new (never "None" or empty)
    // and saves "env.ini". True when it was added.
    bool AddGroup(const SessionInfo& info);
    QXStringArray GetGroups() const;
    // The selector position of the session ("group`index", or "Default`index" for no
    // group), written as "LASTUSEDSESSION" in "session.ini", which is saved.
    QXString SetLastUsedSession(const SessionInfo& info, const QXString& id, const GroupList& groups);
    QXString GetLastUsedSession() const;
    // The stored sessions in identifier order; fills the group list as it goes.
    QXArray<SessionListItem> ListSessions(GroupList& groups) const;

    // Main dialog rectangle (left, top, right, bottom); written with "env.ini" later.
    void SaveMainRect(const Rect& rect);
    // False when no rectangle is stored (all four values 0): leave the dialog where it is.
    bool LoadMainRect(Rect& rect) const;
    // Default rectangle of a new session window.
    Rect GetSessionFrameRect() const;

private:
    void Create(const QXString& configDir, const QXString& userDir, bool explicitDirs);

    QXMap<int32_t, std::unique_ptr<CQXINIFileMng>> m_mapIniFiles;
};
