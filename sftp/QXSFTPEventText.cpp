/*
 * Builds the JSON texts of events with jsoncpp. WorkEvent and SessionEvent fill an object and pass
 * it to Compact, which writes it on one line followed by a newline. Parse reads a text back and
 * accepts only an object. The writer, the reader and the stream are made per thread, so concurrent
 * sessions share none of them.
 */
#include "QXSFTPEventText.h"

#include <json/reader.h>
#include <json/writer.h>

#include <memory>
#include <sstream>

std::string QXSFTPEventText::Compact(const Json::Value& value)
{
    // Made once per thread and reused: building a writer for each event cost more than
    // writing a progress event.
    thread_local const std::unique_ptr<Json::StreamWriter> writer = [] {
        Json::StreamWriterBuilder builder;
        builder["indentation"] = "";
        return std::unique_ptr<Json::StreamWriter>(builder.newStreamWriter());
    }();
    thread_local std::ostringstream out;
    // Empties the reused stream and clears its error flags, so each text holds only this value.
    out.str(std::string());
    out.clear();
    writer->write(value, &out);
    out << '\n';
    return out.str();
}

std::string QXSFTPEventText::WorkEvent(int cmd, int workEvt, int status, const QXString& itemId, int errCode,
                                       const QXString& errMsg, const Json::Value* info)
{
    Json::Value v(Json::objectValue);
    v["cmd"] = cmd;
    v["workevt"] = workEvt;
    v["status"] = status;
    v["itemid"] = itemId.ToUtf8();
    // errcode is sent as decimal text: -4 becomes the string "-4", not a JSON number.
    v["errcode"] = QXString::Format(u"%d", errCode).ToUtf8();
    v["errmsg"] = errMsg.ToUtf8();
    if (info)
        v["info"] = *info;
    return Compact(v);
}

std::string QXSFTPEventText::SessionEvent(int errCode, const QXString& errMsg)
{
    Json::Value v(Json::objectValue);
    v["errcode"] = QXString::Format(u"%d", errCode).ToUtf8();
    v["errmsg"] = errMsg.ToUtf8();
    return Compact(v);
}

bool QXSFTPEventText::Parse(const std::string& text, Json::Value& out)
{
    thread_local const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    std::string errors;
    // Text that parses but is not an object, such as "[1]", returns false.
    return reader->parse(text.data(), text.data() + text.size(), &out, &errors) && out.isObject();
}
