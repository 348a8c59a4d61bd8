#include "CQXFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

CQXFile::~CQXFile()
{
    Close();
}

std::string CQXFile::ModeText(int access, int translation)
{
    std::string mode;
    switch (access) {
    case 1: mode = "w"; break;
    case 2: mode = "a"; break;
    case 3: mode = "r+"; break;
    case 4: mode = "w+"; break;
    case 5: mode = "a+"; break;
    default: mode = "r"; break;
    }
    if (translation == 0)
        mode += "t";
    else if (translation == 1)
        mode += "b";
    return mode;
}

namespace {

int openFlags(int access)
{
    switch (access) {
    case 1: return O_WRONLY | O_CREAT | O_TRUNC;
    case 2: return O_WRONLY | O_CREAT | O_APPEND;
    case 3: return O_RDWR;
    case 4: return O_RDWR | O_CREAT | O_TRUNC;
    case 5: return O_RDWR | O_CREAT | O_APPEND;
    default: return O_RDONLY;
    }
}

} // namespace

bool CQXFile::Open(int access, int translation, const QXString& path)
{
    // Text and binary are one mode here; "t" is not an fopen flag on this platform.
    std::string mode = ModeText(access, translation);
    if (!mode.empty() && mode.back() == 't')
        mode.pop_back();
    return OpenFd(path, openFlags(access), mode, translation);
}

bool CQXFile::CreateNew(const QXString& path, unsigned mode)
{
    return OpenFd(path, O_RDWR | O_CREAT | O_EXCL, "w+b", 1, mode);
}

bool CQXFile::OpenFd(const QXString& path, int flags, const std::string& mode, int translation, unsigned createMode)
{
    Close();
    m_strPath = QXString();
    m_strName = QXString();
    m_nTrans = 0;
    m_nSize = 0;
    if (path.IsEmpty())
        return false;
    // Opened without blocking and checked before use: a FIFO would hold the caller in
    // open() or read() for ever, and a folder or device is no file to transfer. O_TRUNC
    // cannot harm what is refused: folders do not open for writing, and FIFOs and
    // devices ignore it. The descriptor stays out of programs we start.
    const int fd = ::open(path.ToUtf8().c_str(), flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, createMode);
    if (fd < 0)
        return false;
    struct stat st {};
    FILE* f = nullptr;
    const int fl = ::fcntl(fd, F_GETFL);
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0 ||
        !(f = ::fdopen(fd, mode.c_str()))) {
        ::close(fd);
        return false;
    }
    m_pFile = f;
    m_strPath = path;
    m_nTrans = static_cast<uint8_t>(translation);
    const long slash = path.ReverseFind(u'/');
    if (slash > 0)
        m_strName = path.Mid(static_cast<size_t>(slash) + 1);
    // The length as the stream sees it (an append stream reports the same end).
    if (::fseeko(f, 0, SEEK_END) == 0) {
        const off_t end = ftello(f);
        m_nSize = end > 0 ? static_cast<uint64_t>(end) : 0;
        ::fseeko(f, 0, SEEK_SET);
    }
    return true;
}

bool CQXFile::Close()
{
    if (!m_pFile)
        return true;
    const int rc = std::fclose(m_pFile);
    m_pFile = nullptr;
    return rc == 0;
}
