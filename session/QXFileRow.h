#pragma once

#include <QString>

#include <cstdint>

// One entry of a file list. The full path is not stored: it is the list's folder joined
// with the name, which keeps a 100,000-entry folder small.
struct QXFileRow {
    QString name;       // exactly as listed
    QString ext;        // a file's extension; empty for a folder
    QString modified;   // "yyyy-MM-dd HH:mm:ss", or empty when not shown
    uint64_t size = 0;  // bytes; 0 for a folder
    bool bFile = true;
};
