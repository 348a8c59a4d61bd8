#pragma once

#include "common/QXString.h"

// One queued transfer. It carries its own direction, so an item is always started the way
// it was built, whatever batch it ends up in.
struct QXUpDownItem {
    enum class Direction { Upload, Download };
    // A file is copied; a folder item only makes its (empty) folder on the receiving side.
    enum class Kind { File, Folder };

    virtual ~QXUpDownItem() = default;

    Direction direction = Direction::Upload;
    Kind kind = Kind::File;
    QXString localPath;   // the local file (source of an upload, target of a download); the folder of a folder item
    QXString remotePath;  // the remote file; the folder of a folder item
    QXString name;
    QXString destFolder;  // the folder that receives the file: remote for an upload, local for a download

    bool IsUpload() const { return direction == Direction::Upload; }
};
