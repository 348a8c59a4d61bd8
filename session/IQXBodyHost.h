#pragma once

#include "common/QXString.h"

#include <string>

// What the body reaches in the session window that holds it: the controller's request
// entry and frame facts (the frame window's OnRequest and GetFrameInfo).
class IQXBodyHost {
public:
    virtual ~IQXBodyHost() = default;
    virtual void OnRequest(const QXString& type, const QXString& subType, const std::string* json) = 0;
    virtual QXString GetFrameInfo(const QXString& key) = 0;
};
