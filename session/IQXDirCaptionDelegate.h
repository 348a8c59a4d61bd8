#pragma once

#include "common/QXString.h"

// The pane that owns a caption bar: told every folder the user chose on it, and asked
// for the sub-folders of a level (it answers with CDirCaption::ShowSubDirs).
class IQXDirCaptionDelegate {
public:
    virtual ~IQXDirCaptionDelegate() = default;
    virtual void onSelectDirectory(const QXString& path, int reserved) = 0;
    virtual void onRequestSubDirs(const QXString& path) = 0;
};
