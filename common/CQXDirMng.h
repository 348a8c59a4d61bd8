#pragma once

#include "QXString.h"

#include <mutex>

// Where the program's files live. Each of the program's places ("config" defaults,
// "user" copies, "Log", "temp", "res/img") maps to the desktop's folders:
//   config   <prefix>/share/qxsftp/config when installed, resources/config in the source tree
//   user     $XDG_CONFIG_HOME/qxsftp        (~/.config/qxsftp)
//   Log      $XDG_STATE_HOME/qxsftp/log     (~/.local/state/qxsftp/log)
//   temp     $XDG_CACHE_HOME/qxsftp/temp    (~/.cache/qxsftp/temp)
//   res/img  <prefix>/share/qxsftp/img, resources/img in the source tree
// With QXSFTP_HOME set, every place is the folder of that name under it.
// The places are read from the environment on creation and again by Refresh(); the
// getters may be called from any thread.
class CQXDirMng {
public:
    static CQXDirMng& GetInstance();

    CQXDirMng();
    virtual ~CQXDirMng() = default;
    CQXDirMng(const CQXDirMng&) = delete;
    CQXDirMng& operator=(const CQXDirMng&) = delete;

    // Reads QXSFTP_HOME, XDG_* and HOME again (tests point them at temporary folders).
    void Refresh();

    QXString GetModulePath() const;
    QXString GetModuleDir() const;
    // The folder holding the executable joined with a name; empty when it is unknown.
    QXString JoinProgramDir(const QXString& name) const;
    // The file in one of the places above ("config", "user", "Log", "temp", "res/img");
    // any other sub-directory is taken beside the executable. With create, the folder
    // is created first. Empty when the place is unknown.
    QXString GetProgramFilePath(const QXString& subDir, const QXString& fileName, bool create);

    QXString GetConfigDir() const;
    // Created on demand, private to the user (it holds the session store).
    QXString GetUserDir();
    QXString GetTempDir();
    QXString GetImageDir() const;
    // Created when missing; empty when it cannot be created.
    QXString GetLogDir();
    // "<log place>/<prefix>YYYYMMDD.log" in local time; empty when there is no log place.
    QXString GetLogFilePath(const QXString& prefix);

    bool MakeDirs(const QXString& path);
    // Removes one trailing separator (a lone "/" stays). Trailing blanks are kept: they
    // are part of file names on this platform.
    static void TrimPath(QXString& path);

private:
    QXString Place(const QXString& subDir, bool& known) const;
    QXString GetUserDirPath() const;

    mutable std::mutex m_lock;
    QXString m_strModuleDir;
    QXString m_strModulePath;
    QXString m_strConfigDir;
    QXString m_strUserDir;
    QXString m_strLogDir;
    QXString m_strTempDir;
    QXString m_strImageDir;
};
