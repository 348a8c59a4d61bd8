#pragma once

#include "common/QXMap.h"
#include "common/QXString.h"

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QPixmap>

#include <cstdint>

// The one place every window takes its colours, images and file icons from.
// Created on first use on the user-interface thread. It holds Qt image and icon objects,
// so it must go before the QApplication: DestroyInstance() does that, and it is also
// registered to run when the application object ends.
class QXResMngr {
public:
    static QXResMngr& GetInstance();
    static void DestroyInstance();

    QXResMngr();
    ~QXResMngr();
    QXResMngr(const QXResMngr&) = delete;
    QXResMngr& operator=(const QXResMngr&) = delete;

    // Reads {"list":[{"key":int,"rgb":"r:g:b"}...]}. On success the table is replaced;
    // on a file that cannot be read or parsed the table stays as it was and the result
    // is false. Entries with fewer than three fields are skipped; fields keep their low
    // 8 bits; a repeated key keeps the later value.
    bool LoadColorTable(const QXString& path);
    // The shipped table: "clrtbl_normal.json" in the program's config place.
    bool LoadColorTable();

    // 0x00BBGGRR (red in the low byte); 0 (black) for a key that is not in the table.
    uint32_t GetColor(int key) const;
    QColor GetQColor(int key) const;
    bool HasColor(int key) const;

    // An image from the program's image place, read on first use and cached under its
    // name. A file that cannot be read caches a null image, so the disk is asked once.
    // On a high-density screen "name@2x.png" is preferred when it exists.
    const QImage& GetImage(const QXString& name);
    QPixmap GetPixmap(const QXString& name);
    // How many times an image file was read (the cache's test seam).
    int GetImageLoadCount() const { return m_nImageLoads; }

    // Kept for the callers' start-up order; file icons come from the desktop theme.
    bool AttachSystemImageList() { return true; }
    // The small icon of a file or folder, taken from its name only: a remote path is
    // never looked at on the local disk. Cached by the lower-case extension, folders in
    // a slot of their own; a file without extension gets the generic file icon; "exe" is
    // never cached.
    QIcon GetFileIcon(const QXString& path, const QXString& extension, bool isFile);
    // How many times the desktop theme was asked for an icon (the cache's test seam).
    int GetIconLookupCount() const { return m_nIconLookups; }

private:
    QIcon LookupIcon(const QXString& path, bool isFile);

    QXMap<int32_t, uint32_t> m_mapColors;
    QXMap<QXString, QImage> m_mapImages;
    QXMap<QXString, QIcon> m_mapIcons;
    QIcon m_iconFolder;
    QIcon m_iconPlainFile;
    int m_nImageLoads = 0;
    int m_nIconLookups = 0;
};
