#pragma once

#include "common/QXString.h"

#include <string>

// What a file pane needs of the window's body: the switchboard to the other pane and
// to the controller, and the controller's frame information.
class IQXPaneHost {
public:
    virtual ~IQXPaneHost() = default;

    // Target 0 local pane, 1 remote pane, 2 the controller. `json` may be null.
    virtual void RouteRequest(int target, const QXString& type, const QXString& subType, const std::string* json) = 0;
    // "FrameName", "clipboard" ("true" while a Download Copy waits); empty without a controller.
    virtual QXString GetFrameInfo(const QXString& key) const = 0;
};
