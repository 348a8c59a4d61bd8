#pragma once

#include "common/QXString.h"

#include <cstdint>
#include <string>

// The session hears its work items' events through this and forwards them. The item
// passes the status and command it wrote into the text, so the text (a whole listing,
// for a large folder megabytes) is not parsed again only to read them back, nor copied:
// it is handed on as the zero-terminated text it was written as.
class IQXSFTPWorkItemDelegate {
public:
    virtual ~IQXSFTPWorkItemDelegate() = default;
    virtual void onWorkItemEvent(const QXString& itemId, uint8_t workEvt, uint8_t status, uint8_t cmd, bool failed,
                                 const char* json) = 0;
};
