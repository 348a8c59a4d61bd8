/*
 * Builds the selection document: Add stores each entry already in UTF-8, and Write serializes all
 * entries with a compact rapidjson writer.
 */
#include "QXSelectionDoc.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

void QXSelectionDoc::Add(bool isFile, const QXString& path, const QXString& name)
{
    m_entries.push_back({isFile, path.ToUtf8(), name.ToUtf8()});
}

std::string QXSelectionDoc::Write() const
{
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.StartObject();
    writer.Key("list");
    writer.StartArray();
    for (const Entry& e : m_entries) {
        writer.StartObject();
        writer.Key("isfile");
        // "isfile" is written as the integer 1 or 0, not as a JSON boolean.
        writer.Int(e.isFile ? 1 : 0);
        writer.Key("path");
        // The length is passed explicitly, so the text need not end at its first NUL.
        writer.String(e.path.c_str(), static_cast<rapidjson::SizeType>(e.path.size()));
        writer.Key("name");
        writer.String(e.name.c_str(), static_cast<rapidjson::SizeType>(e.name.size()));
        writer.EndObject();
    }
    writer.EndArray();
    writer.Key("frontqueue");
    // "frontqueue" is always written as true.
    writer.Bool(true);
    writer.EndObject();
    return std::string(buffer.GetString(), buffer.GetSize());
}
