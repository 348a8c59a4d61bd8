#pragma once

#include "QXString.h"

// The one logging facility: dated lines appended to daily files, and timed lines to
// standard error (the debugger output of this platform). Off unless the environment
// variable QXSFTP_LOG is "1" when the manager is created; when off, a call costs one test.
class CQXLogMng {
public:
    static constexpr size_t kMaxMessage = 1024;

    static CQXLogMng& GetInstance();

    // Reads the switch from the environment. The process uses GetInstance; tests make
    // their own managers.
    CQXLogMng();
    virtual ~CQXLogMng() = default;

    bool IsEnabled() const { return m_bEnable; }

    template <typename F, typename... Args>
    void LogFile(const QXString& path, const F& format, const Args&... args)
    {
        if (!m_bEnable)
            return;
        AppendLine(path, Cut(QXString::Format(format, args...)));
    }

    template <typename F, typename... Args>
    void LogDebug(const F& format, const Args&... args)
    {
        if (!m_bEnable)
            return;
        const QXString time = TimeOfDay();
        WriteDebug(time, Cut(QXString::Format(format, args...)));
    }

private:
    static QXString Cut(QXString message);
    static QXString TimeOfDay();
    void AppendLine(const QXString& path, const QXString& message) const;
    void WriteDebug(const QXString& time, const QXString& message) const;

    bool m_bEnable = false;
};
