#pragma once

#include "QXMap.h"
#include "QXString.h"
#include "QXStringArray.h"

#include <cstdint>

// One settings file in two copies: read-only defaults in the "config" place and the
// user's copy in the "user" place (see CQXDirMng), held in memory as two layers.
// Layer 0 reads the user value and falls back to the default when the user value is
// missing or empty; layer 1 is the defaults; layer 2 is the user copy, and the only
// layer that Save writes.
class CQXINIFileMng {
public:
    using Section = QXMap<QXString, QXString>;
    using Layer = QXMap<QXString, Section>;

    enum { kLayerMerged = 0, kLayerConfig = 1, kLayerUser = 2 };

    // Copies in the program's places.
    CQXINIFileMng() = default;
    // Copies in the given folders (either may be empty: no such copy).
    CQXINIFileMng(const QXString& configDir, const QXString& userDir);
    virtual ~CQXINIFileMng() = default;

    // Reads both copies of the file; a missing copy is an empty layer. True.
    bool Load(const QXString& fileName);
    // Writes the user layer and the pending deletions into the user copy, creating its
    // folder. False, with the file untouched and deletions still pending, when there is
    // nothing to write, when the copy cannot be read back or written, or when a name or
    // value cannot be stored (line breaks); the storable rest is written even then.
    bool Save(const QXString& fileName);
    // True when Save has something to write (user values or pending deletions).
    bool HasUserChanges() const;

    QXString GetString(const QXString& section, const QXString& key, int layer) const;
    void SetString(const QXString& section, const QXString& key, const QXString& value, int layer);
    // Leading decimal digits (with sign, after blanks); 0 for no digits; clamped to 32 bits.
    int32_t GetInt(const QXString& section, const QXString& key, int layer) const;
    // As GetInt, with a default for a missing or empty value.
    int32_t GetInt(const QXString& section, const QXString& key, int layer, int32_t defaultValue) const;
    void SetInt(const QXString& section, const QXString& key, int32_t value, int layer);
    // False only for the value "0"; true for any other value, missing or empty.
    bool GetBool(const QXString& section, const QXString& key, int layer) const;
    void SetBool(const QXString& section, const QXString& key, bool value, int layer);
    // Layer 2 only: removes from the user layer and remembers it for the next Save.
    void DeleteKey(const QXString& section, const QXString& key, int layer);
    void DeleteSection(const QXString& section, int layer);
    // Key names in key order; layer 0 takes the user layer's keys when it has any.
    QXStringArray GetKeys(const QXString& section, int layer) const;

    static int32_t ParseInt(const QXString& text);

private:
    QXString ConfigPath(const QXString& fileName) const;
    QXString UserPath(const QXString& fileName) const;
    void LoadLayer(const QXString& path, int layer);
    const Section* Find(const Layer& layer, const QXString& section) const;

    bool m_bExplicitDirs = false;
    QXString m_strConfigDir;
    QXString m_strUserDir;

    Layer m_mapConfig;
    Layer m_mapUser;
    QXMap<QXString, QXStringArray> m_mapDeletedKeys;
    QXStringArray m_arrDeletedSections;
};
