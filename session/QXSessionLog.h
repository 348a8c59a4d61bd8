#pragma once

#include "common/CQXDirMng.h"
#include "common/CQXLogMng.h"

// The session window's own log file ("qxcc_…"), written only while logging is on.
class QXSessionLog {
public:
    template <typename... Args>
    static void File(const char16_t* format, const Args&... args)
    {
        CQXLogMng& log = CQXLogMng::GetInstance();
        if (log.IsEnabled())
            log.LogFile(CQXDirMng::GetInstance().GetLogFilePath(u"qxcc_"), format, args...);
    }
};
