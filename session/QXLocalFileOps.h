#pragma once

#include <QString>
#include <QStringList>

#include <functional>

// What the local pane does to files. Results are errno values (0 on success), which the
// pane shows in its messages.
class QXLocalFileOps {
public:
    // Called with the entry being worked on; false stops the operation.
    using Progress = std::function<bool(const QString& path)>;

    // Never replaces an existing entry: EEXIST when `to` exists.
    static int RenameNoReplace(const QString& from, const QString& to);
    // Makes one folder; EEXIST when anything of that name exists.
    static int MakeFolder(const QString& path);
    // A file or a link is unlinked; a folder is removed with its content. A link to a
    // folder loses only the link. ECANCELED when the progress hook stopped it.
    static int Remove(const QString& path, const Progress& progress = {});

    // Pasting copied entries into a folder.
    enum class Conflict { Overwrite, Skip };
    struct PasteHooks {
        // Asked once for each entry whose target exists; answers whether to overwrite.
        std::function<Conflict(const QString& target)> onExists;
        Progress progress;
    };
    struct PasteResult {
        int error = 0;          // the first failure, or ECANCELED
        int copied = 0;         // entries copied
        QStringList skipped;    // sources already in the folder, or answered "skip"
    };
    // Copies every source into `folder` under its own name. A source that is the target
    // itself is skipped; a folder is never copied into itself or below itself (EINVAL);
    // links are copied as links; a target the operation made and could not finish is
    // removed; an existing file is replaced only when it is fully copied.
    static PasteResult Paste(const QStringList& sources, const QString& folder, const PasteHooks& hooks);
};
