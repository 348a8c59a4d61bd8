#pragma once

#include "QXString.h"

#include <cstdint>
#include <cstdio>
#include <string>

// One open local file. Callers read and write through GetStream().
class CQXFile {
public:
    CQXFile() = default;
    virtual ~CQXFile();
    CQXFile(const CQXFile&) = delete;
    CQXFile& operator=(const CQXFile&) = delete;

    // access: 0 (and anything above 5) read, 1 write, 2 append, 3 read/update,
    // 4 write/update, 5 append/update; translation: 0 text, 1 binary, other none.
    // Opens regular files only (folders, FIFOs, devices and sockets are refused without
    // waiting on them). On success the stream is at the start.
    bool Open(int access, int translation, const QXString& path);
    // A new file for reading and writing (binary); false when the path exists.
    bool CreateNew(const QXString& path, unsigned mode = 0644);
    bool Close();

    // The fopen mode for the two codes ("r", "wb", "a+t", ...).
    static std::string ModeText(int access, int translation);

    bool IsOpen() const { return m_pFile != nullptr; }
    FILE* GetStream() const { return m_pFile; }
    uint8_t GetTranslation() const { return m_nTrans; }
    const QXString& GetPath() const { return m_strPath; }
    // Length when opened; full 64 bits, files over 4 GiB are ordinary.
    uint64_t GetSize() const { return m_nSize; }
    const QXString& GetName() const { return m_strName; }

private:
    bool OpenFd(const QXString& path, int flags, const std::string& mode, int translation, unsigned createMode = 0644);

    FILE* m_pFile = nullptr;
    uint8_t m_nTrans = 0;
    QXString m_strPath;
    uint64_t m_nSize = 0;
    QXString m_strName;
};
