/*
 * Turns plain counts and byte totals into the progress overlay's heading, lines and bar fill.
 * Title builds the heading, and Make fills every line for one transfer.
 */
#include "QXTransferProgress.h"

#include "common/CQXWinUtilFunc.h"

QXString QXTransferProgress::Title(const QXString& sessionName, const QXString& host, bool upload)
{
    return QXString::Format(u"%s[%s] %s Files", sessionName, host, upload ? u"Uploading" : u"Downloading");
}

QXTransferProgress QXTransferProgress::Make(const QXString& title, size_t count, size_t number, const QXString& base,
                                            const QXString& dest, uint64_t total, uint64_t done)
{
    QXTransferProgress p;
    p.title = title;
    p.countLine = QXString::Format(u"%d of %d is in Progress", static_cast<int>(number), static_cast<int>(count));
    p.baseLine = QXString::Format(u"Base: %s", base);
    p.destLine = QXString::Format(u"Dest: %s", dest);
    // A zero total shows "0%" with an empty bar instead of dividing by zero.
    if (total == 0) {
        p.ratio = 0;
        p.percentText = u"0%";
    } else {
        // The text uses the ratio before it is capped: done 150 of total 100 gives a ratio of 1.5
        // and the text "150% (…)", while the bar is set to 1.
        const double ratio = static_cast<double>(done) / static_cast<double>(total);
        p.percentText = QXString::Format(u"%d%% (%s/%s)", static_cast<int>(ratio * 100), CQXWinUtilFunc::FormatFileSize(done),
                                         CQXWinUtilFunc::FormatFileSize(total));
        p.ratio = ratio > 1 ? 1 : ratio;
    }
    return p;
}
