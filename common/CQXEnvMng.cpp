/*
 * Reads a settings file's section names, or one section's lines, through IniFile within the
 * class's size limits. Each UTF-8 result is converted to QXString. Both readers clear their output
 * first and return true on every path.
 */
#include "CQXEnvMng.h"

#include "platform/IniFile.h"

CQXEnvMng& CQXEnvMng::GetInstance()
{
    static CQXEnvMng* instance = new CQXEnvMng(); // kept to the end of the process
    return *instance;
}

bool CQXEnvMng::GetSectionNames(const QXString& path, QXStringArray& names)
{
    names.clear();
    for (const std::string& name : IniFile::ReadSectionNames(path.ToUtf8(), kSectionNamesLimit))
        names.push_back(QXString::FromUtf8(name));
    return true;
}

bool CQXEnvMng::GetSection(const QXString& section, const QXString& path, QXStringArray& lines)
{
    lines.clear();
    for (const std::string& line : IniFile::ReadSection(path.ToUtf8(), section.ToUtf8(), kSectionLimit))
        lines.push_back(QXString::FromUtf8(line));
    return true;
}
