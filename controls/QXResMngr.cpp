/*
 * Keeps a process-wide resource cache: a colour table loaded from JSON, images read from the image
 * directory, and file icons taken from the desktop theme. GetInstance creates the single object
 * lazily and, once an application object exists, registers DestroyInstance as a Qt post routine so
 * cached QImage and QIcon objects are freed before Qt shuts down. Each cache is filled on first
 * request and never evicted, and a failed image read is cached as a null image.
 */
#include "controls/QXResMngr.h"

#include "common/CQXDirMng.h"
#include "common/CQXLogMng.h"
#include "controls/QXQtString.h"

#include <QCoreApplication>
#include <QFileIconProvider>
#include <QGuiApplication>
#include <QImageReader>
#include <QMimeDatabase>

#include <rapidjson/document.h>

#include <fstream>
#include <memory>
#include <sstream>

namespace {

std::unique_ptr<QXResMngr>& instance()
{
    // A function-local static exists before first use whatever the static initialisation order;
    // DestroyInstance resets it, and a later GetInstance builds a new one.
    static std::unique_ptr<QXResMngr> s_instance;
    return s_instance;
}

bool readWholeFile(const QXString& path, std::string& text)
{
    // Binary mode keeps the bytes unchanged; the path goes to the stream as UTF-8.
    std::ifstream in(path.ToUtf8(), std::ios::binary);
    if (!in)
        return false;
    std::ostringstream out;
    out << in.rdbuf();
    // Reaching end of file is normal here; only a stream error fails the read.
    if (in.bad())
        return false;
    text = out.str();
    return true;
}

// One "rgb" field: a decimal number of which the low 8 bits count.
bool parseField(const std::string& field, uint32_t& value)
{
    // At most 9 digits keeps v below 10^9, inside uint32_t, so the loop cannot overflow; the mask
    // then wraps values, e.g. "300" becomes 44 and "256" becomes 0.
    if (field.empty() || field.size() > 9)
        return false;
    uint32_t v = 0;
    for (char c : field) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + static_cast<uint32_t>(c - '0');
    }
    value = v & 0xFFu;
    return true;
}

bool parseRgb(const std::string& text, uint32_t& colour)
{
    std::string fields[3];
    size_t n = 0;
    size_t start = 0;
    // Takes up to three colon-separated fields: "1:2" yields two and fails, while in "1:2:3:4" the
    // text after the third colon is ignored.
    while (n < 3) {
        const size_t colon = text.find(':', start);
        fields[n++] = text.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        if (colon == std::string::npos)
            break;
        start = colon + 1;
    }
    if (n < 3)
        return false;
    uint32_t r = 0, g = 0, b = 0;
    if (!parseField(fields[0], r) || !parseField(fields[1], g) || !parseField(fields[2], b))
        return false;
    // Red lands in the low byte: "255:0:0" gives 0x0000FF and "0:0:255" gives 0xFF0000.
    colour = r | (g << 8) | (b << 16);
    return true;
}

} // namespace

QXResMngr& QXResMngr::GetInstance()
{
    auto& p = instance();
    if (!p) {
        p = std::make_unique<QXResMngr>();
        // Images and icons must not outlive the application object.
        static bool s_registered = false;
        // Without an application object nothing is registered, and because this branch runs only
        // when no instance exists, registration is tried again only on a creation after
        // DestroyInstance.
        if (!s_registered && QCoreApplication::instance()) {
            qAddPostRoutine(&QXResMngr::DestroyInstance);
            s_registered = true;
        }
    }
    return *p;
}

void QXResMngr::DestroyInstance()
{
    instance().reset();
}

QXResMngr::QXResMngr() = default;
QXResMngr::~QXResMngr() = default;

bool QXResMngr::LoadColorTable(const QXString& path)
{
    std::string text;
    if (!readWholeFile(path, text)) {
        CQXLogMng::GetInstance().LogDebug(u"Colour table not readable [%s]", path);
        return false;
    }
    rapidjson::Document doc;
    doc.Parse(text.c_str(), text.size());
    if (doc.HasParseError() || !doc.IsObject() || !doc.HasMember("list") || !doc["list"].IsArray()) {
        CQXLogMng::GetInstance().LogDebug(u"Colour table malformed [%s]", path);
        return false;
    }
    // The table is built locally and moved in at the end, so a failed load never leaves a
    // half-filled table; bad entries are skipped, and a repeated key is overwritten by the later
    // entry.
    QXMap<int32_t, uint32_t> table;
    for (const auto& entry : doc["list"].GetArray()) {
        if (!entry.IsObject() || !entry.HasMember("key") || !entry["key"].IsInt() || !entry.HasMember("rgb")
            || !entry["rgb"].IsString())
            continue;
        uint32_t colour = 0;
        if (!parseRgb(std::string(entry["rgb"].GetString(), entry["rgb"].GetStringLength()), colour))
            continue;
        table[entry["key"].GetInt()] = colour;
    }
    m_mapColors = std::move(table);
    return true;
}

bool QXResMngr::LoadColorTable()
{
    const QXString path = CQXDirMng::GetInstance().GetProgramFilePath(u"config", u"clrtbl_normal.json", false);
    if (path.IsEmpty()) {
        CQXLogMng::GetInstance().LogDebug(u"Colour table has no config place");
        return false;
    }
    return LoadColorTable(path);
}

uint32_t QXResMngr::GetColor(int key) const
{
    const auto it = m_mapColors.find(key);
    // A missing key gives 0, the same as real black; HasColor tells the two apart.
    return it == m_mapColors.end() ? 0u : it->second;
}

QColor QXResMngr::GetQColor(int key) const
{
    const uint32_t c = GetColor(key);
    // Unpacks 0x00BBGGRR: the low byte is red, the next is green, the third is blue.
    return QColor(static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF), static_cast<int>((c >> 16) & 0xFF));
}

bool QXResMngr::HasColor(int key) const
{
    return m_mapColors.count(key) != 0;
}

const QImage& QXResMngr::GetImage(const QXString& name)
{
    const auto it = m_mapImages.find(name);
    if (it != m_mapImages.end())
        return it->second;

    // Counts every attempt on the disk, failed ones included, since a failure is cached too.
    ++m_nImageLoads;
    const QString dir = ToQString(CQXDirMng::GetInstance().GetImageDir());
    const QString file = ToQString(name);
    QImage image;
    // A name with a path part could leave the image place: such a name finds nothing.
    if (!dir.isEmpty() && !file.isEmpty() && !file.contains(u'/') && file != QStringLiteral("..")) {
        const auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
        const int dot = file.lastIndexOf(u'.');
        if (app && app->devicePixelRatio() > 1.0 && dot > 0) {
            QImageReader reader(dir + u'/' + file.left(dot) + QStringLiteral("@2x") + file.mid(dot));
            if (reader.read(&image))
                image.setDevicePixelRatio(2.0);
        }
        if (image.isNull()) {
            QImageReader reader(dir + u'/' + file);
            if (!reader.read(&image))
                CQXLogMng::GetInstance().LogDebug(u"Image not readable [%s]", name);
        }
    }
    // A null image is stored as well, so an unreadable or refused name is never looked up again;
    // the returned reference points into the cache.
    return m_mapImages.emplace(name, std::move(image)).first->second;
}

QPixmap QXResMngr::GetPixmap(const QXString& name)
{
    // The conversion runs on every call; only the QImage is cached.
    return QPixmap::fromImage(GetImage(name));
}

QIcon QXResMngr::GetFileIcon(const QXString& path, const QXString& extension, bool isFile)
{
    // Folders have their own slot: a file named "x.folder" must not get the folder icon.
    if (!isFile) {
        // The folder icon is looked up once and reused for every folder path.
        if (m_iconFolder.isNull())
            m_iconFolder = LookupIcon(path, false);
        return m_iconFolder;
    }
    if (extension.IsEmpty()) {
        if (m_iconPlainFile.isNull())
            m_iconPlainFile = QFileIconProvider().icon(QAbstractFileIconProvider::File);
        return m_iconPlainFile;
    }
    QXString key = extension;
    key.MakeLower();
    // The key is already lower case, so "EXE" is excluded from the cache as well.
    const bool cacheable = key != QXString(u"exe");
    if (cacheable) {
        const auto it = m_mapIcons.find(key);
        if (it != m_mapIcons.end())
            return it->second;
    }
    // Without a path, a name like "file.pdf" still lets the extension pick the type.
    const QIcon icon = LookupIcon(path.IsEmpty() ? QXString(u"file.") + key : path, true);
    if (cacheable)
        m_mapIcons[key] = icon;
    return icon;
}

QIcon QXResMngr::LookupIcon(const QXString& path, bool isFile)
{
    // Every theme query counts, folder queries included.
    ++m_nIconLookups;
    QFileIconProvider provider;
    if (!isFile)
        return provider.icon(QAbstractFileIconProvider::Folder);
    // The name's extension decides: MatchExtension never opens or stats the file.
    const QMimeDatabase db;
    const QMimeType type = db.mimeTypeForFile(ToQString(path), QMimeDatabase::MatchExtension);
    QIcon icon;
    // The default type is the fallback for unknown extensions, which therefore get the generic
    // file icon.
    if (type.isValid() && !type.isDefault()) {
        // The specific icon name is tried first, then the broader generic one.
        icon = QIcon::fromTheme(type.iconName());
        if (icon.isNull())
            icon = QIcon::fromTheme(type.genericIconName());
    }
    if (icon.isNull())
        icon = provider.icon(QAbstractFileIconProvider::File);
    return icon;
}
