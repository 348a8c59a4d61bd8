#pragma once

#include "common/QXString.h"

#include <cstdint>
#include <string>

// The session hears its work items' events through this and forwards them.
class IQXSFTPWorkItemDelegate {
public:
    virtual ~IQXSFTPWorkItemDelegate() = default;
    virtual void onWorkItemEvent(const QXString& itemId, uint8_t workEvt, bool failed, const std::string& json) = 0;
};
