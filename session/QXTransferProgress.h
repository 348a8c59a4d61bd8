#pragma once

#include "common/QXString.h"

#include <cstdint>

// What the progress overlay shows: the title, "n of m", the source and destination of the
// running transfer, the bar's text and its filled part.
struct QXTransferProgress {
    QXString title;
    QXString countLine;
    QXString baseLine;
    QXString destLine;
    QXString percentText;
    double ratio = 0; // 0 to 1

    // "%s[%s] %s Files" with the session name, the host and "Uploading" or "Downloading".
    static QXString Title(const QXString& sessionName, const QXString& host, bool upload);
    // The lines of transfer `number` of `count`; base and dest are the source and
    // destination of the transfer (local then remote for an upload, the other way round
    // for a download). Done past the total (a file that grew) fills the bar, no more.
    static QXTransferProgress Make(const QXString& title, size_t count, size_t number, const QXString& base,
                                   const QXString& dest, uint64_t total, uint64_t done);

    friend bool operator==(const QXTransferProgress&, const QXTransferProgress&) = default;
};
