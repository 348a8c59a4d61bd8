/*
 * Helpers without shared state. They make a decimal size label, parse the compiled-in version text
 * into four numbers, start a program detached through a double fork with a close-on-exec pipe that
 * reports exec failure, and search for a buffer size that malloc grants now, starting from the
 * kernel's available-memory figure. GetInstance only hands out a process-wide object; every helper
 * is static.
 */
#include "CQXWinUtilFunc.h"

#include "CQXLogMng.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/sysinfo.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

CQXWinUtilFunc& CQXWinUtilFunc::GetInstance()
{
    static CQXWinUtilFunc* instance = new CQXWinUtilFunc(); // kept to the end of the process
    return *instance;
}

QXString CQXWinUtilFunc::FormatFileSize(uint64_t n)
{
    // Units are powers of 1000 and the quotient is truncated: 1500000 gives "1 MB", 1000 gives "1
    // KB" and 999 gives "999 B".
    if (n == 0)
        return QXString(u"0");
    if (n / 1000000000ULL >= 1)
        return QXString::Format(u"%llu GB", static_cast<unsigned long long>(n / 1000000000ULL));
    if (n / 1000000ULL >= 1)
        return QXString::Format(u"%llu MB", static_cast<unsigned long long>(n / 1000000ULL));
    if (n / 1000ULL >= 1)
        return QXString::Format(u"%llu KB", static_cast<unsigned long long>(n / 1000ULL));
    return QXString::Format(u"%llu B", static_cast<unsigned long long>(n));
}

QXString CQXWinUtilFunc::GetProductVersion()
{
    return ProductVersionFrom(QX_PRODUCT_VERSION);
}

QXString CQXWinUtilFunc::ProductVersionFrom(const char* version)
{
    // Up to four dot-separated numbers; missing parts are 0, anything else is a failure.
    if (!version || !*version)
        return QXString();
    int parts[4] = {0, 0, 0, 0};
    int count = 0;
    const char* p = version;
    while (*p) {
        // Tested at the start of each part, this refuses a fifth part and an empty part: "1..2"
        // and ".1" both give the empty text.
        if (count == 4 || *p < '0' || *p > '9')
            return QXString();
        long value = 0;
        while (*p >= '0' && *p <= '9') {
            value = value * 10 + (*p - '0');
            // Each part is capped at 65535 while it is read, so a long run of digits fails before
            // the long can overflow.
            if (value > 65535)
                return QXString();
            ++p;
        }
        parts[count++] = static_cast<int>(value);
        if (*p == '.') {
            ++p;
            // A trailing dot, as in "1.2.", is refused.
            if (!*p)
                return QXString();
        } else if (*p) {
            // Any other character after a number, as in "1.2a", is refused.
            return QXString();
        }
    }
    return QXString::Format(u"%d.%d.%d.%d", parts[0], parts[1], parts[2], parts[3]);
}

bool CQXWinUtilFunc::RunCommandLine(const QXStringArray& args)
{
    if (args.empty() || args[0].IsEmpty())
        return false;
    // Everything the children need is prepared before fork: after it only
    // async-signal-safe calls are made.
    std::vector<std::string> owned;
    // owned holds the UTF-8 copies that argv points into, so it has to live until the children
    // have used argv.
    owned.reserve(args.size());
    for (const QXString& a : args)
        owned.push_back(a.ToUtf8());
    std::vector<char*> argv;
    for (std::string& a : owned)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    QXString shown;
    // shown joins the arguments with single spaces for the log line only; it is never run.
    for (const QXString& a : args)
        shown += (shown.IsEmpty() ? QXString() : QXString(u" ")) + a;

    // The started program is a grandchild, so it is never left as a zombie; a pipe that
    // closes on exec tells whether the exec worked.
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return false;
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        return false;
    }
    if (child == 0) {
        ::close(pipeFds[0]);
        // The middle child forks and exits at once, and the parent reaps it below; the grandchild,
        // left without a parent, is adopted and reaped by the system.
        const pid_t grandchild = ::fork();
        if (grandchild == 0) {
            ::setsid();
            ::execvp(argv[0], argv.data());
            // Reached only when execvp failed: errno goes through the pipe so the parent reads
            // bytes, and _exit skips the atexit handlers and stdio buffers copied by fork.
            const int err = errno;
            [[maybe_unused]] ssize_t w = ::write(pipeFds[1], &err, sizeof err);
            ::_exit(127);
        }
        if (grandchild < 0) {
            const int err = errno;
            [[maybe_unused]] ssize_t w = ::write(pipeFds[1], &err, sizeof err);
        }
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    int status = 0;
    // waitpid is retried when a signal interrupts it, so the middle child is reaped.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int err = 0;
    ssize_t got;
    do {
        got = ::read(pipeFds[0], &err, sizeof err);
    } while (got < 0 && errno == EINTR);
    ::close(pipeFds[0]);
    // read returns 0 only after every write end has closed: the middle child's by its exit and the
    // grandchild's by a successful exec, through O_CLOEXEC. Bytes of errno mean the fork or exec
    // failed, and a read error also counts as not started.
    const bool started = got == 0;
    CQXLogMng::GetInstance().LogDebug(u"CreateProcess returned %d for <%s>\n", started ? 1 : 0, shown);
    return started;
}

uint32_t CQXWinUtilFunc::LargestAllocFrom(uint64_t available)
{
    // The whole amount, capped to what the result can carry (its low 32 bits alone
    // could be anything, even 0), then a tenth, a hundredth, ... never below 1 KiB.
    uint64_t size = available > 0xFFFFFFFFULL ? 0xFFFFFFFFULL : available;
    // Amounts under 1 KiB skip the whole-amount try and go straight to the floor.
    if (size >= 1024) {
        if (void* p = std::malloc(size)) {
            std::free(p);
            return static_cast<uint32_t>(size);
        }
    }
    double factor = 0.1;
    for (int round = 0; round < 16; ++round, factor *= 0.1) {
        // Example: with 5000 available, 5000 is tried, then 500, which is raised to 1024, and the
        // search stops after that; with 0 available only 1024 is tried.
        uint64_t attempt = static_cast<uint64_t>(static_cast<double>(size) * factor);
        if (attempt < 1024)
            attempt = 1024;
        if (void* p = std::malloc(attempt)) {
            std::free(p);
            return static_cast<uint32_t>(attempt);
        }
        // Once the floor has been tried there is nothing smaller to try. From the 32-bit cap the
        // floor is reached by the seventh round, so this break, not the 16-round limit, ends the
        // loop.
        if (attempt == 1024)
            break;
    }
    return 0;
}

uint32_t CQXWinUtilFunc::GetLargestAllocSize()
{
    // Memory the system can hand out without swapping others away.
    uint64_t available = 0;
    // The "e" mode opens the file close-on-exec, so a program started at the same time does not
    // inherit it.
    if (FILE* f = std::fopen("/proc/meminfo", "re")) {
        char line[256];
        while (std::fgets(line, sizeof line, f)) {
            unsigned long long kb = 0;
            // Only the MemAvailable line is used; its figure is in KiB and is turned into bytes.
            if (std::sscanf(line, "MemAvailable: %llu kB", &kb) == 1) {
                available = kb * 1024ULL;
                break;
            }
        }
        std::fclose(f);
    }
    // When the line is missing or reads 0, sysinfo's free RAM, counted in units of mem_unit bytes,
    // is used instead; if that also fails, the search starts from 0 and tries only 1 KiB.
    if (available == 0) {
        struct sysinfo si {};
        if (::sysinfo(&si) == 0)
            available = static_cast<uint64_t>(si.freeram) * si.mem_unit;
    }
    return LargestAllocFrom(available);
}
