/*
 * Keeps INI settings in two in-memory layers, config defaults and user overrides, each mapping
 * section to key to value. Load reads the config file and then the user file of the same name into
 * their own layers, from the folders given to the two-folder constructor or else from CQXDirMng's
 * places. Getters read one layer, or the merged view where a non-empty user value wins over
 * config. Only the user layer is written back: Save re-reads the user file, applies the recorded
 * deletions, sets the user values and writes the file.
 */
#include "CQXINIFileMng.h"

#include "CQXDirMng.h"
#include "CQXFileMng.h"
#include "CQXLogMng.h"
#include "platform/IniFile.h"

#include <climits>
#include <string>
#include <utility>
#include <vector>

namespace {

// An empty folder gives an empty path, which makes LoadLayer skip the layer and Save return false.
QXString joinPath(const QXString& dir, const QXString& name)
{
    if (dir.IsEmpty())
        return QXString();
    return QXString::Format(u"%s/%s", dir, name);
}

// Values of these keys are never written to the log, not even scrambled.
bool isSecretKey(const QXString& key)
{
    QXString k(key);
    k.MakeLower();
    return k == QXString(u"password");
}

} // namespace

// With explicit folders every path is built from these two strings, and CQXDirMng is never
// consulted.
CQXINIFileMng::CQXINIFileMng(const QXString& configDir, const QXString& userDir)
    : m_bExplicitDirs(true), m_strConfigDir(configDir), m_strUserDir(userDir)
{
}

QXString CQXINIFileMng::ConfigPath(const QXString& fileName) const
{
    if (m_bExplicitDirs)
        return joinPath(m_strConfigDir, fileName);
    return CQXDirMng::GetInstance().GetProgramFilePath(u"config", fileName, false);
}

QXString CQXINIFileMng::UserPath(const QXString& fileName) const
{
    if (m_bExplicitDirs)
        return joinPath(m_strUserDir, fileName);
    return CQXDirMng::GetInstance().GetProgramFilePath(u"user", fileName, false);
}

// A result other than Loaded, such as a missing file, leaves the layer as it was. Within one file
// a later duplicate key overwrites the earlier one through SetString.
void CQXINIFileMng::LoadLayer(const QXString& path, int layer)
{
    if (path.IsEmpty())
        return;
    // The whole file is read: cutting it at the fixed sizes of the raw readers would
    // drop sessions from a long list, and the next save would then lose them.
    IniFile file;
    if (file.Load(path.ToUtf8()) != IniFile::LoadResult::Loaded)
        return;
    CQXLogMng& log = CQXLogMng::GetInstance();
    for (const std::string& sectionName : file.SectionNames()) {
        const QXString section = QXString::FromUtf8(sectionName);
        int index = 0;
        for (const std::string& line : file.SectionLines(sectionName)) {
            const QXStringArray parts = QXStringArray::Split(QXString::FromUtf8(line), u'=');
            const QXString& key = parts[0];
            const QXString value = parts.size() > 1 ? parts[1] : QXString();
            // IsEnabled is checked first so the debug text is not built when logging is off. The
            // index counts every line, including those skipped below.
            if (log.IsEnabled())
                log.LogDebug(u"[%d][%s=%s]", index, key, isSecretKey(key) ? QXString(u"***") : value);
            ++index;
            // A line such as "=x" has an empty key and is not stored.
            if (key.IsEmpty())
                continue;
            SetString(section, key, value, layer);
        }
    }
}

bool CQXINIFileMng::Load(const QXString& fileName)
{
    // Always returns true, even when neither file exists.
    LoadLayer(ConfigPath(fileName), kLayerConfig);
    LoadLayer(UserPath(fileName), kLayerUser);
    return true;
}

bool CQXINIFileMng::HasUserChanges() const
{
    return !m_mapUser.empty() || !m_mapDeletedKeys.empty() || !m_arrDeletedSections.empty();
}

bool CQXINIFileMng::Save(const QXString& fileName)
{
    const QXString path = UserPath(fileName);
    if (path.IsEmpty())
        return false;
    // Pending deletions alone are enough to write the file.
    const bool pending = !m_mapDeletedKeys.empty() || !m_arrDeletedSections.empty();
    // Deletions are written even when the user layer has become empty: otherwise
    // removing the last section would never reach the file.
    if (m_mapUser.empty() && !pending)
        return false;
    // The user folder is private: the session store keeps scrambled passwords.
    if (m_bExplicitDirs)
        CQXFileMng::MakeDirs(m_strUserDir, 0700);
    else
        CQXDirMng::GetInstance().GetUserDir();

    IniFile file;
    // Any result other than Unreadable goes on; a missing file starts empty and is created by
    // Save.
    if (file.Load(path.ToUtf8()) == IniFile::LoadResult::Unreadable)
        return false; // never replace a file we could not read
    // Deletions first, so that a section deleted and then written again keeps its new keys.
    for (const QXString& section : m_arrDeletedSections)
        file.DeleteSection(section.ToUtf8());
    for (const auto& [section, keys] : m_mapDeletedKeys)
        for (const QXString& key : keys)
            file.DeleteKey(section.ToUtf8(), key.ToUtf8());
    // Cleared when SetValues refuses any value; the file is still saved with the rest, and the
    // caller sees false.
    bool allStored = true;
    for (const auto& [section, keys] : m_mapUser) {
        std::vector<std::pair<std::string, std::string>> pairs;
        pairs.reserve(keys.size());
        for (const auto& [key, value] : keys)
            pairs.emplace_back(key.ToUtf8(), value.ToUtf8());
        if (const size_t refused = file.SetValues(section.ToUtf8(), pairs); refused > 0) {
            allStored = false;
            CQXLogMng::GetInstance().LogDebug(u"INI: %u value(s) of [%s] cannot be stored", refused, section);
        }
    }
    // On failure the deletions stay recorded, so the next Save tries them again.
    if (!file.Save())
        return false;
    // The user values stay in memory after saving, so every later Save writes them again.
    m_mapDeletedKeys.clear();
    m_arrDeletedSections.clear();
    return allStored;
}

// The pointer refers into the layer's map and is only good until that layer is changed.
const CQXINIFileMng::Section* CQXINIFileMng::Find(const Layer& layer, const QXString& section) const
{
    const auto it = layer.find(section);
    return it == layer.end() ? nullptr : &it->second;
}

// In the merged view an empty user value counts as unset: user "Port=" with config "Port=22" gives
// "22". An unknown layer gives an empty string.
QXString CQXINIFileMng::GetString(const QXString& section, const QXString& key, int layer) const
{
    auto lookup = [&](const Layer& l) -> QXString {
        if (const Section* s = Find(l, section)) {
            const auto it = s->find(key);
            if (it != s->end())
                return it->second;
        }
        return QXString();
    };
    switch (layer) {
    case kLayerMerged: {
        QXString value = lookup(m_mapUser);
        return value.IsEmpty() ? lookup(m_mapConfig) : value;
    }
    case kLayerConfig: return lookup(m_mapConfig);
    case kLayerUser: return lookup(m_mapUser);
    default: return QXString();
    }
}

// Creates the section on demand; any layer other than config or user is ignored.
void CQXINIFileMng::SetString(const QXString& section, const QXString& key, const QXString& value, int layer)
{
    if (layer == kLayerConfig)
        m_mapConfig[section][key] = value;
    else if (layer == kLayerUser)
        m_mapUser[section][key] = value;
}

// Reads like atoi: it skips leading whitespace, takes an optional sign, then digits up to the
// first non-digit, and saturates. "  -12abc" gives -12, "" gives 0, "99999999999" gives INT32_MAX,
// and "-2147483648" caps at 2147483648, then negates to exactly INT32_MIN.
int32_t CQXINIFileMng::ParseInt(const QXString& text)
{
    const std::u16string& s = text.Str();
    size_t i = 0;
    while (i < s.size() && (s[i] == u' ' || s[i] == u'\t' || s[i] == u'\r' || s[i] == u'\n' || s[i] == u'\v' ||
                            s[i] == u'\f'))
        ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) {
        negative = s[i] == u'-';
        ++i;
    }
    long long value = 0;
    for (; i < s.size() && s[i] >= u'0' && s[i] <= u'9'; ++i) {
        value = value * 10 + (s[i] - u'0');
        // Capping at INT32_MAX + 1 keeps long long from overflowing on long digit runs and still
        // lets INT32_MIN be represented after negation.
        if (value > static_cast<long long>(INT32_MAX) + 1)
            value = static_cast<long long>(INT32_MAX) + 1; // saturate, keep scanning
    }
    if (negative)
        value = -value;
    if (value > INT32_MAX)
        return INT32_MAX;
    if (value < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(value);
}

int32_t CQXINIFileMng::GetInt(const QXString& section, const QXString& key, int layer) const
{
    return ParseInt(GetString(section, key, layer));
}

// The default applies only when the value is empty; "abc" gives 0, not the default.
int32_t CQXINIFileMng::GetInt(const QXString& section, const QXString& key, int layer, int32_t defaultValue) const
{
    const QXString value = GetString(section, key, layer);
    return value.IsEmpty() ? defaultValue : ParseInt(value);
}

void CQXINIFileMng::SetInt(const QXString& section, const QXString& key, int32_t value, int layer)
{
    SetString(section, key, QXString::Format(u"%d", value), layer);
}

bool CQXINIFileMng::GetBool(const QXString& section, const QXString& key, int layer) const
{
    // Only the exact text "0" is false. A missing key reads as empty and is therefore true, as is
    // "false".
    return !(GetString(section, key, layer) == QXString(u"0"));
}

void CQXINIFileMng::SetBool(const QXString& section, const QXString& key, bool value, int layer)
{
    SetString(section, key, value ? QXString(u"1") : QXString(u"0"), layer);
}

// Only the user layer can be deleted from. After this, merged reads fall back to config, and Save
// removes the key from the user file.
void CQXINIFileMng::DeleteKey(const QXString& section, const QXString& key, int layer)
{
    if (layer != kLayerUser)
        return;
    const auto it = m_mapUser.find(section);
    if (it != m_mapUser.end())
        it->second.erase(key);
    // Each key is recorded once per section, checked by a linear scan.
    QXStringArray& keys = m_mapDeletedKeys[section];
    for (const QXString& k : keys)
        if (k == key)
            return;
    keys.push_back(key);
}

// Appends on every call, so repeats are possible. Because Save deletes before it sets, values
// written into this section later still reach the file.
void CQXINIFileMng::DeleteSection(const QXString& section, int layer)
{
    if (layer != kLayerUser)
        return;
    m_mapUser.erase(section);
    m_mapDeletedKeys.erase(section); // the whole section goes anyway
    m_arrDeletedSections.push_back(section);
}

// The merged view is not a union: it gives the user layer's keys when there are any, otherwise the
// config layer's.
QXStringArray CQXINIFileMng::GetKeys(const QXString& section, int layer) const
{
    QXStringArray keys;
    auto collect = [&](const Layer& l) {
        if (const Section* s = Find(l, section))
            for (const auto& entry : *s)
                keys.push_back(entry.first);
    };
    switch (layer) {
    case kLayerMerged:
        collect(m_mapUser);
        if (keys.empty())
            collect(m_mapConfig);
        break;
    case kLayerConfig: collect(m_mapConfig); break;
    case kLayerUser: collect(m_mapUser); break;
    default: break;
    }
    return keys;
}
