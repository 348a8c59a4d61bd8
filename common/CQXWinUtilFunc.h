#pragma once

#include "QXString.h"
#include "QXStringArray.h"

#include <cstdint>

// Desktop services that need no window: size texts, the product version, starting
// programs and the largest buffer the process can get.
class CQXWinUtilFunc {
public:
    static CQXWinUtilFunc& GetInstance();

    CQXWinUtilFunc() = default;
    virtual ~CQXWinUtilFunc() = default;

    // Decimal units, truncated: "0", "999 B", "1 KB", "2 GB".
    static QXString FormatFileSize(uint64_t bytes);
    // "major.minor.patch.0" of the compiled-in version; empty when it cannot be read.
    static QXString GetProductVersion();
    static QXString ProductVersionFrom(const char* version);
    // Starts the program args[0] (looked up in PATH when it has no "/") with the given
    // arguments, never through a shell, and does not wait for it. True when the program
    // was started; false for an empty vector or when it could not be run.
    static bool RunCommandLine(const QXStringArray& args);
    // A buffer size in bytes that could be allocated now (0 when not even 1 KiB can).
    static uint32_t GetLargestAllocSize();
    // The search itself, from a given amount of available memory.
    static uint32_t LargestAllocFrom(uint64_t available);
};
