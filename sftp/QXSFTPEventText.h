#pragma once

#include "common/QXString.h"

#include <json/value.h>

#include <string>

// The JSON texts of engine events: jsoncpp's compact form (members sorted by name,
// one line, a trailing line feed).
class QXSFTPEventText {
public:
    static std::string Compact(const Json::Value& value);

    // {"cmd","errcode","errmsg","info"?,"itemid","status","workevt"}
    static std::string WorkEvent(int cmd, int workEvt, int status, const QXString& itemId, int errCode,
                                 const QXString& errMsg, const Json::Value* info = nullptr);
    // {"errcode","errmsg"}
    static std::string SessionEvent(int errCode, const QXString& errMsg);
    // Parses an event text; false when it is not a JSON object.
    static bool Parse(const std::string& text, Json::Value& out);
};
