/*
 * Builds log lines and writes them to a named file or to standard error. The header's templates
 * check the switch, shorten the message with Cut and then call AppendLine or WriteDebug, which
 * stamp the local time from now() and send the UTF-8 bytes through writeAll. No file stays open
 * between lines.
 */
#include "CQXLogMng.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace {

struct LocalTime {
    std::tm tm{};
    unsigned ms = 0;
};

LocalTime now()
{
    const auto t = std::chrono::system_clock::now();
    LocalTime lt;
    // Milliseconds come from the epoch count modulo 1000, because std::tm holds only whole
    // seconds.
    lt.ms = static_cast<unsigned>(
        std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count() % 1000);
    const std::time_t secs = std::chrono::system_clock::to_time_t(t);
    localtime_r(&secs, &lt.tm);
    return lt;
}

// One write() per line, so lines from several threads or processes stay whole.
void writeAll(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        // An error or a zero-byte write ends the line early; the rest is dropped and not retried.
        if (n <= 0)
            return;
        done += static_cast<size_t>(n);
    }
}

} // namespace

CQXLogMng& CQXLogMng::GetInstance()
{
    // It is never deleted, so logging from other static destructors still finds a live manager.
    static CQXLogMng* instance = new CQXLogMng(); // kept to the end of the process
    return *instance;
}

CQXLogMng::CQXLogMng()
{
    const char* flag = std::getenv("QXSFTP_LOG");
    m_bEnable = flag && std::string(flag) == "1";
}

QXString CQXLogMng::Cut(QXString message)
{
    if (message.GetLength() <= kMaxMessage)
        return message;
    // Length is counted in UTF-16 units: with a high surrogate at unit 1023 of a 1025-unit
    // message, keep drops to 1023.
    size_t keep = kMaxMessage;
    // Never leave half of a surrogate pair at the end.
    if (message[keep - 1] >= 0xD800 && message[keep - 1] <= 0xDBFF)
        --keep;
    return message.Left(keep);
}

QXString CQXLogMng::TimeOfDay()
{
    const LocalTime t = now();
    return QXString::Format(u"%02u:%02u:%02u:%03u", t.tm.tm_hour, t.tm.tm_min, t.tm.tm_sec, t.ms);
}

void CQXLogMng::AppendLine(const QXString& path, const QXString& message) const
{
    if (path.IsEmpty() || !m_bEnable)
        return;
    const LocalTime t = now();
    const QXString line = QXString::Format(u"[%04u/%02u/%02u][%02u:%02u:%02u:%03u] %s\n", t.tm.tm_year + 1900,
                                           t.tm.tm_mon + 1, t.tm.tm_mday, t.tm.tm_hour, t.tm.tm_min, t.tm.tm_sec,
                                           t.ms, message);
    // O_APPEND puts each write at the current end even with several writers; a failed open drops
    // the line silently.
    const int fd = ::open(path.ToUtf8().c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    writeAll(fd, line.ToUtf8());
    ::close(fd);
}

void CQXLogMng::WriteDebug(const QXString& time, const QXString& message) const
{
    const QXString line = QXString::Format(u"[%s]:%s\n", time, message);
    writeAll(STDERR_FILENO, line.ToUtf8());
}
