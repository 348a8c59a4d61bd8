#pragma once

#include "common/QXString.h"

#include <string>
#include <vector>

// The selection document handed to the controller:
// {"list":[{"isfile":1|0,"path":...,"name":...}...],"frontqueue":true}, compact UTF-8,
// entries in the order they were added.
class QXSelectionDoc {
public:
    void Add(bool isFile, const QXString& path, const QXString& name);
    bool IsEmpty() const { return m_entries.empty(); }
    size_t Count() const { return m_entries.size(); }
    std::string Write() const;

private:
    struct Entry {
        bool isFile;
        std::string path;
        std::string name;
    };
    std::vector<Entry> m_entries;
};
