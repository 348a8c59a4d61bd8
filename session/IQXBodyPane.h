#pragma once

#include "common/QXString.h"

#include <string>

class QWidget;

// A file pane as the body sees it: a request entry and its current folder. The local
// pane sits in column 0, the remote pane in column 1.
class IQXBodyPane {
public:
    virtual ~IQXBodyPane() = default;
    virtual QWidget* PaneWidget() = 0;
    // Requests routed to the pane: "initpath", "refresh", "disppath" (with a listing), ...
    // `json` may be null.
    virtual void OnPaneRequest(const QXString& type, const QXString& subType, const std::string* json) = 0;
    // The folder the pane shows; empty before its first listing.
    virtual QXString GetCurrentPath() const = 0;
};
