#include "CQXFile.h"

#include <sys/stat.h>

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

bool CQXFile::Open(int access, int translation, const QXString& path)
{
    Close();
    m_strPath = QXString();
    m_strName = QXString();
    m_nTrans = 0;
    m_nSize = 0;
    // Text and binary are one mode here; "t" is not an fopen flag on this platform.
    // "e" keeps the descriptor out of programs we start.
    std::string mode = ModeText(access, translation);
    if (!mode.empty() && mode.back() == 't')
        mode.pop_back();
    mode += "e";
    FILE* f = path.IsEmpty() ? nullptr : std::fopen(path.ToUtf8().c_str(), mode.c_str());
    if (!f)
        return false;
    struct stat st {};
    if (::fstat(::fileno(f), &st) != 0 || S_ISDIR(st.st_mode)) {
        std::fclose(f);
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
