/*
 * Carries out the local pane's file operations with POSIX calls and std::filesystem, returning
 * errno values. Paste takes each source in turn: it finds the target name, skips a source that
 * already is its target, refuses a folder pasted into itself, asks the conflict hook, then hands
 * the entry to Copier. Copier walks the source with lstat, so links are copied as links and never
 * followed, and it uses removeTree to clean up a folder it made but could not fill. Each entry is
 * passed to the progress hook before it is touched, and a false answer ends the whole operation
 * with ECANCELED.
 */
#include "QXLocalFileOps.h"

#include "QXPaneNames.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The path is given the UTF-8 bytes as a native narrow string, with the length passed explicitly.
fs::path pathOf(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    return fs::path(std::string(utf8.constData(), static_cast<size_t>(utf8.size())));
}

// An error_code that is set but holds 0 becomes EIO, so a failure can never read as success; an
// unset code gives 0.
int errOf(const std::error_code& ec)
{
    return ec ? (ec.value() ? ec.value() : EIO) : 0;
}

// Uses lstat, so a dangling link counts as existing, where fs::exists would follow it and say no.
bool lexists(const fs::path& p)
{
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

// Without a hook the operation always goes on.
bool keepGoing(const QXLocalFileOps::Progress& progress, const fs::path& p)
{
    return !progress || progress(QString::fromStdString(p.string()));
}

// Removes depth first, children before their folder, and returns at the first failure, leaving the
// rest in place. Because lstat does not follow links, a link to a folder is unlinked and never
// descended into.
int removeTree(const fs::path& p, const QXLocalFileOps::Progress& progress)
{
    if (!keepGoing(progress, p))
        return ECANCELED;
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0)
        return errno;
    if (!S_ISDIR(st.st_mode))
        return ::unlink(p.c_str()) == 0 ? 0 : errno;
    std::error_code ec;
    // An iterator error ends the loop and is reported after it.
    for (fs::directory_iterator it(p, ec), end; !ec && it != end; it.increment(ec)) {
        if (const int rc = removeTree(it->path(), progress))
            return rc;
    }
    if (ec)
        return errOf(ec);
    return ::rmdir(p.c_str()) == 0 ? 0 : errno;
}

// True when `inner` is `outer` or lies below it (both made absolute and canonical).
bool isWithin(const fs::path& inner, const fs::path& outer)
{
    // weakly_canonical resolves the part that exists and keeps a missing tail as written.
    // `outer`'s components must then be a prefix of `inner`'s: "/x/a/a" lies within "/x/a", but
    // "/x/ab" does not, because "ab" differs from "a".
    std::error_code ec;
    const fs::path a = fs::weakly_canonical(inner, ec);
    if (ec)
        return false;
    const fs::path b = fs::weakly_canonical(outer, ec);
    if (ec)
        return false;
    auto ai = a.begin();
    for (auto bi = b.begin(); bi != b.end(); ++bi, ++ai) {
        if (bi->empty())
            continue;
        if (ai == a.end() || *ai != *bi)
            return false;
    }
    return true;
}

class Copier {
public:
    // Keeps a reference to the hooks, so the Copier must not outlive them; Paste holds both for
    // one call only.
    Copier(const QXLocalFileOps::PasteHooks& hooks) : m_hooks(hooks) {}

    // Copies `from` to `to`; `made` tells whether `to` did not exist before.
    int Copy(const fs::path& from, const fs::path& to)
    {
        if (!keepGoing(m_hooks.progress, from))
            return ECANCELED;
        struct stat st {};
        if (::lstat(from.c_str(), &st) != 0)
            return errno;
        if (S_ISLNK(st.st_mode))
            return CopyLink(from, to);
        if (S_ISDIR(st.st_mode))
            return CopyFolder(from, to);
        return CopyFile(from, to);
    }

private:
    // copy_symlink fails on an existing target, so an existing non-folder target is unlinked
    // first; an existing folder is refused.
    int CopyLink(const fs::path& from, const fs::path& to)
    {
        std::error_code ec;
        if (lexists(to)) {
            struct stat st {};
            if (::lstat(to.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                return EISDIR;
            if (::unlink(to.c_str()) != 0)
                return errno;
        }
        fs::copy_symlink(from, to, ec);
        return errOf(ec);
    }

    // Copies into an existing folder and stops at the first child that fails. Only a folder made
    // here is removed on failure; an existing folder keeps whatever was already copied into it.
    int CopyFolder(const fs::path& from, const fs::path& to)
    {
        bool made = false;
        struct stat st {};
        if (::lstat(to.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode))
                return ENOTDIR;
        } else {
            if (::mkdir(to.c_str(), 0777) != 0)
                return errno;
            made = true;
        }
        std::error_code ec;
        int rc = 0;
        for (fs::directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) {
            rc = Copy(it->path(), to / it->path().filename());
            if (rc)
                break;
        }
        if (!rc && ec)
            rc = errOf(ec);
        if (rc && made)
            removeTree(to, {});
        return rc;
    }

    // The temporary name is the target plus ".qxpart", then ".qxpart1", ".qxpart2" and so on until
    // a name is free.
    int CopyFile(const fs::path& from, const fs::path& to)
    {
        struct stat st {};
        if (::lstat(to.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            return EISDIR;
        // Copied beside the target first, so an existing file is replaced only by a
        // complete copy, and a failure leaves nothing behind.
        fs::path part = to;
        part += ".qxpart";
        for (int n = 1; lexists(part); ++n) {
            part = to;
            part += ".qxpart" + std::to_string(n);
        }
        std::error_code ec;
        // With copy_options::none, copy_file fails if the name exists; the loop above picks a name
        // that does not.
        fs::copy_file(from, part, fs::copy_options::none, ec);
        if (!ec)
            fs::rename(part, to, ec);
        if (ec) {
            ::unlink(part.c_str());
            return errOf(ec);
        }
        return 0;
    }

    const QXLocalFileOps::PasteHooks& m_hooks;
};

} // namespace

// RENAME_NOREPLACE makes the existence check and the rename a single step; EINVAL or ENOSYS means
// it is not supported here.
int QXLocalFileOps::RenameNoReplace(const QString& from, const QString& to)
{
    const fs::path a = pathOf(from);
    const fs::path b = pathOf(to);
    if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // File systems without the flag: check, then rename (a race with another program remains).
    if (lexists(b))
        return EEXIST;
    return ::rename(a.c_str(), b.c_str()) == 0 ? 0 : errno;
}

// Makes one level only, so a missing parent gives ENOENT.
int QXLocalFileOps::MakeFolder(const QString& path)
{
    return ::mkdir(pathOf(path).c_str(), 0777) == 0 ? 0 : errno;
}

int QXLocalFileOps::Remove(const QString& path, const Progress& progress)
{
    return removeTree(pathOf(path), progress);
}

// A failing source does not stop the batch: the first error is kept and later sources still run.
// Only ECANCELED ends the loop.
QXLocalFileOps::PasteResult QXLocalFileOps::Paste(const QStringList& sources, const QString& folder,
                                                  const PasteHooks& hooks)
{
    PasteResult result;
    const fs::path dir = pathOf(folder);
    Copier copier(hooks);
    for (const QString& source : sources) {
        // A trailing slash leaves an empty file name, so the parent's is taken: "/a/b/" gives "b".
        const fs::path from = pathOf(source).lexically_normal();
        fs::path name = from.filename();
        if (name.empty())
            name = from.parent_path().filename();
        if (name.empty() || name == "." || name == "..")
            continue;
        struct stat st {};
        if (::lstat(from.c_str(), &st) != 0) {
            result.error = result.error ? result.error : errno;
            continue;
        }
        const fs::path to = dir / name;
        struct stat tst {};
        // The same device and inode mean the target is the source itself, as when pasting into the
        // source's own folder, so it is skipped, not reported.
        if (::lstat(to.c_str(), &tst) == 0 && tst.st_dev == st.st_dev && tst.st_ino == st.st_ino) {
            result.skipped.push_back(source);
            continue;
        }
        if (S_ISDIR(st.st_mode) && isWithin(to, from)) {
            result.error = result.error ? result.error : EINVAL;
            continue;
        }
        if (lexists(to)) {
            // Without a hook, an existing target is skipped.
            if (!hooks.onExists || hooks.onExists(QString::fromStdString(to.string())) != Conflict::Overwrite) {
                result.skipped.push_back(source);
                continue;
            }
        }
        const int rc = copier.Copy(from, to);
        // A cancel replaces any earlier error, so the caller can tell the stop apart from a
        // failure.
        if (rc == ECANCELED) {
            result.error = rc;
            break;
        }
        if (rc)
            result.error = result.error ? result.error : rc;
        else
            ++result.copied;
    }
    return result;
}
