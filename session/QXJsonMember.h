#pragma once

#include "common/QXString.h"

#include <json/json.h>

// Members of engine event documents, read defensively: a document that is not an object,
// or a member that is missing or of another type, reads as empty.
class QXJsonMember {
public:
    static QXString Text(const Json::Value& doc, const char* name)
    {
        if (!doc.isObject())
            return QXString();
        const Json::Value& v = doc[name];
        return v.isString() ? QXString::FromUtf8(v.asString()) : QXString();
    }

    static int Int(const Json::Value& doc, const char* name)
    {
        if (!doc.isObject())
            return 0;
        const Json::Value& v = doc[name];
        return v.isInt() ? v.asInt() : 0;
    }
};
