#pragma once

#include "QXFileRow.h"
#include "common/QXString.h"

#include <QString>

#include <cstddef>
#include <vector>

// Turns listings into file-list rows: folders first, then files, each group in the
// listing's order. Documents are read defensively: members are type-checked, and an
// entry without a usable "type" or "name", or with a name that is not safe, is left out.
class QXListingReader {
public:
    // A listing event of the engine: {"itemid", "info": {"rootpath", "member": [...]}}.
    struct Remote {
        bool parsed = false;    // the text was a JSON object
        bool hasInfo = false;   // it carried "info" with a "rootpath" and a "member" array
        QXString itemId;
        QXString rootPath;
        std::vector<QXFileRow> rows;
        std::vector<QString> leftOut; // unsafe names, for the log
    };
    static Remote ReadRemote(const char* json, size_t length);

    // Lists a local folder through CQXFileMng::OpenDir. False (rows untouched) when the
    // path is not a folder that can be read.
    static bool ReadLocal(const QString& folder, std::vector<QXFileRow>& rows, std::vector<QString>* leftOut = nullptr);

    // The extension of a file name: the text after its last dot, a dot in first place not counting.
    static QString ExtensionOf(const QString& name);
};
