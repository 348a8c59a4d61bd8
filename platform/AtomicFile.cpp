/*
 * Replace follows a symbolic link with lstat and realpath, takes the permission bits of a file
 * that already exists, writes the data into a file made by mkostemp in the same folder, and
 * renames that file over the target before flushing the folder. writeAll and fail are its helpers:
 * one loops over short and interrupted writes, the other turns errno into the error text.
 */
#include "platform/AtomicFile.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool writeAll(int fd, const std::string& data)
{
    size_t done = 0;
    while (done < data.size()) {
        // write may take fewer bytes than asked, so the loop resumes at the offset it reached; a
        // zero return counts as failure, so the loop cannot spin.
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool fail(std::string* error, const std::string& what)
{
    if (error)
        *error = what + ": " + std::strerror(errno);
    return false;
}

} // namespace

bool AtomicFile::Replace(const std::string& path, const std::string& data, unsigned newMode, std::string* error)
{
    // Write through a symbolic link to the file it names rather than replacing the link.
    std::string target = path;
    struct stat lst {};
    // lstat, not stat, because only it reports the link itself.
    if (::lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
        char* resolved = ::realpath(path.c_str(), nullptr);
        if (!resolved)
            return fail(error, "cannot follow the link " + path);
        target = resolved;
        std::free(resolved);
    }
    mode_t mode = newMode;
    struct stat st {};
    // When stat fails, for example on a missing file, mode stays newMode.
    if (::stat(target.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) {
            errno = EINVAL;
            return fail(error, target + " is not a regular file");
        }
        // 07777 keeps the permission, setuid, setgid and sticky bits and drops the file-type bits.
        mode = st.st_mode & 07777;
    }
    // The temporary file sits in the target's folder, so the rename stays on one file system;
    // mkostemp replaces the six X's.
    std::string tmp = target + ".XXXXXX";
    const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0)
        return fail(error, "cannot write beside " + target);
    bool ok = ::fchmod(fd, mode) == 0 && writeAll(fd, data) && ::fsync(fd) == 0;
    // errno is saved before close, which may overwrite it; a failed close also fails the write.
    int saved = errno;
    ok = (::close(fd) == 0) && ok;
    if (ok) {
        ok = ::rename(tmp.c_str(), target.c_str()) == 0;
        saved = errno;
    }
    if (!ok) {
        ::unlink(tmp.c_str());
        errno = saved;
        return fail(error, "cannot write " + target);
    }
    // Make the rename itself durable.
    const size_t slash = target.rfind('/');
    // "a/b.ini" gives "a", "/b.ini" gives "/", and "b.ini" gives ".".
    const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : target.substr(0, slash));
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A failed folder flush is not reported; the rename has already succeeded.
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return true;
}
