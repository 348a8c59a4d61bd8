/*
 * Turns listing documents into file rows, with folders placed before files. Remote listings come
 * from an engine event's JSON text; local ones come from the folder document the file manager
 * builds. Names that fail the pane's safety check are left out and logged, and local listings can
 * also hand them back to the caller. ReadRemote reports how far it got through parsed and hasInfo.
 * ReadLocal returns false when the folder cannot be entered.
 */
#include "QXListingReader.h"

#include "QXPaneNames.h"
#include "common/CQXFileMng.h"
#include "common/CQXLogMng.h"
#include "common/CQXWinUtilFunc.h"
#include "controls/QXQtString.h"

#include <rapidjson/document.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

QString textOf(const rapidjson::Value& v)
{
    // Uses the stored length, not a terminating NUL, to size the text.
    return QString::fromUtf8(v.GetString(), static_cast<qsizetype>(v.GetStringLength()));
}

const rapidjson::Value* member(const rapidjson::Value& object, const char* name)
{
    // Returning null for non-objects lets callers look up members of entries of any type without
    // checking first.
    if (!object.IsObject())
        return nullptr;
    const auto it = object.FindMember(name);
    return it == object.MemberEnd() ? nullptr : &it->value;
}

void logFileRow(const QXFileRow& row)
{
    CQXLogMng& log = CQXLogMng::GetInstance();
    // Checked first, so the name conversions cost nothing while logging is off.
    if (log.IsEnabled())
        log.LogDebug(u"%s:[%s,%llu,%s]", FromQString(row.name), FromQString(row.ext),
                     static_cast<unsigned long long>(row.size), u"");
}

void logLeftOut(const std::vector<QString>& names)
{
    CQXLogMng& log = CQXLogMng::GetInstance();
    if (!log.IsEnabled())
        return;
    for (const QString& name : names)
        log.LogDebug(u"Unsafe name left out of the list [%s]", FromQString(name));
}

} // namespace

QString QXListingReader::ExtensionOf(const QString& name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A name with no dot, or with its only dot at index 0 such as ".bashrc", has no extension;
    // "a.tar.gz" gives "gz".
    if (dot <= 0)
        return QString();
    return name.mid(dot + 1);
}

QXListingReader::Remote QXListingReader::ReadRemote(const char* json, size_t length)
{
    Remote out;
    rapidjson::Document doc;
    doc.Parse(json, length);
    // An unparsable document, or one that is not an object, returns with parsed false and no rows.
    if (doc.HasParseError() || !doc.IsObject()) {
        CQXLogMng::GetInstance().LogDebug(u"DirList Json Read Failed");
        return out;
    }
    out.parsed = true;
    if (const rapidjson::Value* id = member(doc, "itemid"); id && id->IsString())
        out.itemId = QXString::FromUtf8(std::string_view(id->GetString(), id->GetStringLength()));
    const rapidjson::Value* info = member(doc, "info");
    const rapidjson::Value* root = info ? member(*info, "rootpath") : nullptr;
    const rapidjson::Value* list = info ? member(*info, "member") : nullptr;
    // A missing string rootpath or member array leaves parsed true but hasInfo false and no rows.
    if (!root || !root->IsString() || !list || !list->IsArray())
        return out;
    out.hasInfo = true;
    out.rootPath = QXString::FromUtf8(std::string_view(root->GetString(), root->GetStringLength()));

    std::vector<QXFileRow> files;
    out.rows.reserve(list->Size());
    for (const rapidjson::Value& entry : list->GetArray()) {
        const rapidjson::Value* name = member(entry, "name");
        const rapidjson::Value* type = member(entry, "type");
        // Entries without a string name or an integer type are skipped silently, as are types
        // other than 0 (file) and 1 (folder). Only names that fail the safety check are reported.
        if (!name || !name->IsString() || !type || !type->IsInt())
            continue;
        const int kind = type->GetInt();
        if (kind != 0 && kind != 1)
            continue;
        QXFileRow row;
        row.name = textOf(*name);
        if (!QXPaneNames::IsSafeName(row.name)) {
            out.leftOut.push_back(row.name);
            continue;
        }
        // Folders go straight into out.rows while files wait in `files`, so the files are appended
        // after every folder, each group in listing order.
        if (kind == 1) {
            row.bFile = false;
            out.rows.push_back(std::move(row));
            continue;
        }
        const rapidjson::Value* size = member(entry, "size");
        // A missing or non-unsigned size reads as 0. Remote rows get no modified time, and their
        // extension is taken from the name.
        row.size = size && size->IsUint64() ? size->GetUint64() : 0;
        row.ext = ExtensionOf(row.name);
        logFileRow(row);
        files.push_back(std::move(row));
    }
    for (QXFileRow& row : files)
        out.rows.push_back(std::move(row));
    logLeftOut(out.leftOut);
    return out;
}

bool QXListingReader::ReadLocal(const QString& folder, std::vector<QXFileRow>& rows, std::vector<QString>* leftOut)
{
    const QByteArray local = folder.toUtf8();
    struct stat st {};
    // The folder must exist, be a directory and be readable and enterable. On false, neither
    // `rows` nor `leftOut` is touched.
    if (::stat(local.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || ::access(local.constData(), R_OK | X_OK) != 0)
        return false;

    rapidjson::Document doc;
    // OpenDir's result is not checked. A document without a member array lists the folder as empty
    // and still returns true.
    CQXFileMng::GetInstance().OpenDir(FromQString(folder), doc, false);
    std::vector<QXFileRow> folders;
    std::vector<QXFileRow> files;
    std::vector<QString> unsafe;
    if (const rapidjson::Value* list = member(doc, "member"); list && list->IsArray()) {
        folders.reserve(list->Size());
        files.reserve(list->Size());
        for (const rapidjson::Value& entry : list->GetArray()) {
            const rapidjson::Value* name = member(entry, "name");
            const rapidjson::Value* type = member(entry, "type");
            // Here the type is a string: "folder" marks a folder, and any other string is a file.
            if (!name || !name->IsString() || !type || !type->IsString())
                continue;
            QXFileRow row;
            row.name = textOf(*name);
            // A name that was not UTF-8 is listed with U+FFFD and no longer names the entry.
            if (!QXPaneNames::IsSafeName(row.name)
                || (row.name.contains(QChar::ReplacementCharacter)
                    && ::access(QXPaneNames::Join(folder, row.name).toUtf8().constData(), F_OK) != 0)) {
                // A name with U+FFFD is left out only when nothing of that exact name exists, so a
                // real name containing that character stays.
                unsafe.push_back(row.name);
                continue;
            }
            if (std::string_view(type->GetString(), type->GetStringLength()) == "folder") {
                row.bFile = false;
                folders.push_back(std::move(row));
                continue;
            }
            if (const rapidjson::Value* ext = member(entry, "ext"); ext && ext->IsString())
                row.ext = textOf(*ext);
            if (const rapidjson::Value* size = member(entry, "size"); size && size->IsUint64())
                row.size = size->GetUint64();
            if (const rapidjson::Value* modify = member(entry, "modify"); modify && modify->IsString())
                row.modified = QXPaneNames::ModifyText(modify->GetString(), modify->GetStringLength());
            logFileRow(row);
            files.push_back(std::move(row));
        }
    }
    for (QXFileRow& row : files)
        folders.push_back(std::move(row));
    // `rows` is replaced, not appended to.
    rows = std::move(folders);
    logLeftOut(unsafe);
    // `leftOut` is optional; when it is null the unsafe names are only logged.
    if (leftOut)
        *leftOut = std::move(unsafe);
    return true;
}
