/*
 * Works out the program's folders for config, user data, logs, temp files and images, from
 * QXSFTP_HOME, else from the XDG variables and HOME, and from the executable's location. One
 * instance, made on first use, reads the executable path once; Refresh then computes the five
 * folders and stores them together under m_lock, and each getter copies them out under the same
 * lock. GetUserDir, GetTempDir and GetLogDir create their folder with mode 0700 and return an
 * empty string when it is unknown or cannot be made.
 */
#include "CQXDirMng.h"

#include "CQXFileMng.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

bool isDir(const QXString& path)
{
    struct stat st {};
    return !path.IsEmpty() && ::stat(path.ToUtf8().c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// An empty dir yields an empty path rather than a bare name, so an unknown home leaves the folders
// built from it empty instead of relative.
QXString join(const QXString& dir, const QXString& name)
{
    if (dir.IsEmpty())
        return QXString();
    if (dir.Str().back() == u'/')
        return dir + name;
    return dir + QXString(u"/") + name;
}

// An XDG base folder: the variable when it holds an absolute path, else HOME/fallback.
QXString xdgDir(const char* variable, const QXString& home, const char16_t* fallback)
{
    const char* value = std::getenv(variable);
    // A relative value is ignored: XDG_CACHE_HOME=cache still gives HOME/.cache.
    if (value && value[0] == '/')
        return QXString(value);
    return join(home, fallback);
}

QXString homeDir()
{
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/')
        return QXString(home);
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when it has no limit, so 16384 bytes are used then.
    std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
    struct passwd pw {};
    struct passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
        found->pw_dir[0] == '/')
        return QXString(found->pw_dir);
    return QXString();
}

} // namespace

CQXDirMng& CQXDirMng::GetInstance()
{
    // A function-local static is initialised once even when first calls race.
    static CQXDirMng* instance = new CQXDirMng(); // kept to the end of the process
    return *instance;
}

CQXDirMng::CQXDirMng()
{
    // The executable's own path, without a trailing separator.
    std::vector<char> buf(4096);
    // readlink writes no terminator and may fail, so only n bytes are used, and on failure both
    // module path and dir stay empty. "/usr/bin/qxsftp" gives dir "/usr/bin"; "/qxsftp" has its
    // slash at 0 and gives "/".
    const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    if (n > 0) {
        m_strModulePath = QXString(std::string(buf.data(), static_cast<size_t>(n)));
        const long slash = m_strModulePath.ReverseFind(u'/');
        m_strModuleDir = slash > 0 ? m_strModulePath.Left(static_cast<size_t>(slash)) : QXString(u"/");
    }
    Refresh();
}

void CQXDirMng::Refresh()
{
    QXString config, user, log, temp, image;
    const char* qxHome = std::getenv("QXSFTP_HOME");
    // With QXSFTP_HOME=/opt/q/, TrimPath leaves /opt/q and the folders become /opt/q/config,
    // /opt/q/user, /opt/q/Log, /opt/q/temp and /opt/q/res/img.
    if (qxHome && *qxHome) {
        QXString base(qxHome);
        TrimPath(base);
        config = join(base, u"config");
        user = join(base, u"user");
        log = join(base, u"Log");
        temp = join(base, u"temp");
        image = join(base, u"res/img");
    } else {
        const QXString home = homeDir();
        // With HOME=/home/u and no XDG variables: user /home/u/.config/qxsftp, log
        // /home/u/.local/state/qxsftp/log, temp /home/u/.cache/qxsftp/temp.
        user = join(xdgDir("XDG_CONFIG_HOME", home, u".config"), u"qxsftp");
        log = join(xdgDir("XDG_STATE_HOME", home, u".local/state"), u"qxsftp/log");
        temp = join(xdgDir("XDG_CACHE_HOME", home, u".cache"), u"qxsftp/temp");
        // Installed: <prefix>/bin/qxsftp with <prefix>/share/qxsftp. A development build
        // also falls back to its source tree; a packaged build never knows that path.
        const QXString share = join(m_strModuleDir, u"../share/qxsftp");
        if (isDir(join(share, u"config"))) {
            config = join(share, u"config");
            image = join(share, u"img");
#ifdef QX_DEV_RESOURCES_DIR
        } else if (const QXString source(QX_DEV_RESOURCES_DIR); isDir(join(source, u"config"))) {
            config = join(source, u"config");
            image = join(source, u"img");
#endif
        } else {
            // Last resort: config and images beside the executable.
            config = join(m_strModuleDir, u"config");
            image = join(m_strModuleDir, u"res/img");
        }
    }
    // Paths are computed unlocked and assigned together, so a reader never sees some old and some
    // new folders.
    std::lock_guard<std::mutex> lock(m_lock);
    m_strConfigDir = config;
    m_strUserDir = user;
    m_strLogDir = log;
    m_strTempDir = temp;
    m_strImageDir = image;
}

QXString CQXDirMng::GetModulePath() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_strModulePath;
}

QXString CQXDirMng::GetModuleDir() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_strModuleDir;
}

QXString CQXDirMng::JoinProgramDir(const QXString& name) const
{
    return join(GetModuleDir(), name);
}

QXString CQXDirMng::Place(const QXString& subDir, bool& known) const
{
    // Backslashes become slashes, runs of slashes collapse and one trailing slash goes, e.g.
    // "res\\img\\" becomes "res/img" and maps to the image folder.
    QXString key(subDir);
    key.Replace(u"\\", u"/");
    while (key.Find(u"//") >= 0)
        key.Replace(u"//", u"/");
    TrimPath(key);
    std::lock_guard<std::mutex> lock(m_lock);
    known = true;
    if (key == QXString(u"config"))
        return m_strConfigDir;
    if (key == QXString(u"user"))
        return m_strUserDir;
    if (key == QXString(u"Log"))
        return m_strLogDir;
    if (key == QXString(u"temp"))
        return m_strTempDir;
    if (key == QXString(u"res/img"))
        return m_strImageDir;
    // Any other key is taken relative to the executable's folder, with known false.
    known = false;
    return join(m_strModuleDir, key);
}

QXString CQXDirMng::GetProgramFilePath(const QXString& subDir, const QXString& fileName, bool create)
{
    bool known = false;
    const QXString dir = Place(subDir, known);
    if (dir.IsEmpty())
        return QXString();
    if (create) {
        // The user's settings hold scrambled passwords: their folder is private.
        const bool isUser = dir == GetUserDirPath();
        CQXFileMng::MakeDirs(dir, isUser ? 0700 : 0777);
    }
    return join(dir, fileName);
}

QXString CQXDirMng::GetUserDirPath() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_strUserDir;
}

QXString CQXDirMng::GetConfigDir() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_strConfigDir;
}

QXString CQXDirMng::GetImageDir() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_strImageDir;
}

QXString CQXDirMng::GetUserDir()
{
    const QXString dir = GetUserDirPath();
    if (dir.IsEmpty() || !CQXFileMng::MakeDirs(dir, 0700))
        return QXString();
    return dir;
}

QXString CQXDirMng::GetTempDir()
{
    QXString dir;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        dir = m_strTempDir;
    }
    if (dir.IsEmpty() || !CQXFileMng::MakeDirs(dir, 0700))
        return QXString();
    return dir;
}

QXString CQXDirMng::GetLogDir()
{
    QXString dir;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        dir = m_strLogDir;
    }
    if (dir.IsEmpty() || !CQXFileMng::MakeDirs(dir, 0700))
        return QXString();
    return dir;
}

QXString CQXDirMng::GetLogFilePath(const QXString& prefix)
{
    const QXString dir = GetLogDir();
    if (dir.IsEmpty())
        return QXString();
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm tm {};
    localtime_r(&now, &tm);
    // tm_year counts from 1900 and tm_mon from 0, hence the offsets; the name is the prefix, the
    // local date as YYYYMMDD and ".log", so one file per day.
    return join(dir, QXString::Format(u"%s%04u%02u%02u.%s", prefix, static_cast<unsigned>(tm.tm_year + 1900),
                                      static_cast<unsigned>(tm.tm_mon + 1), static_cast<unsigned>(tm.tm_mday),
                                      u"log"));
}

bool CQXDirMng::MakeDirs(const QXString& path)
{
    return CQXFileMng::MakeDirs(path, 0777);
}

// At most one trailing "/" is removed and a lone "/" is kept: "a/" gives "a", "a//" gives "a/".
void CQXDirMng::TrimPath(QXString& path)
{
    // Blanks are part of file names here (a folder may well be called "data "), so
    // only the separator goes.
    if (path.GetLength() > 1 && path.Str().back() == u'/')
        path = path.Left(path.GetLength() - 1);
}
