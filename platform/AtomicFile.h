#pragma once

#include <string>

// Replacing a whole file so that a crash or a failure never leaves it half written: a
// new file opened exclusively beside it, written, flushed to disk, renamed over it, and
// the folder flushed too. A symbolic link at the path stays; the file it names is
// replaced. A replaced file keeps its permissions; a new one gets newMode.
class AtomicFile {
public:
    // False when the data could not be put in place (the old file is then unchanged, and
    // no temporary file stays); error, when given, tells why.
    static bool Replace(const std::string& path, const std::string& data, unsigned newMode = 0600,
                        std::string* error = nullptr);
};
