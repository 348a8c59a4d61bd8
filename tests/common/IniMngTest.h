/*
 * Test fixture giving each IniMngTest case its own program home: a fresh temp folder with a
 * "config" subfolder, named by QXSFTP_HOME. SetUp points the variable at that folder and then
 * refreshes the CQXDirMng singleton so its paths follow. TearDown clears the variable, refreshes
 * again and deletes the folder. The helpers write and read files under "config" and "user". The
 * constants give short names to the CQXINIFileMng layer ids.
 */
#pragma once

#include "common/CQXDirMng.h"
#include "common/CQXINIFileMng.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

// A program home of the test's own (QXSFTP_HOME), with its "config" and "user" folders.
class IniMngTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string templ = (fs::temp_directory_path() / "qxinimng_XXXXXX").string();
        // mkdtemp replaces the XXXXXX in place, so it needs the string's writable buffer. On
        // failure it returns nullptr, and the ASSERT ends SetUp before any variable is set.
        ASSERT_NE(::mkdtemp(templ.data()), nullptr);
        m_home = templ;
        fs::create_directories(m_home / "config");
        ::setenv("QXSFTP_HOME", m_home.c_str(), 1);
        // The refresh must follow setenv; otherwise the directory manager keeps the home it found
        // before.
        CQXDirMng::GetInstance().Refresh();
    }
    void TearDown() override
    {
        ::unsetenv("QXSFTP_HOME");
        // Refreshing after the variable is cleared keeps later tests from seeing a home that is
        // about to be deleted.
        CQXDirMng::GetInstance().Refresh();
        std::error_code ec;
        // The error_code overload keeps a failed cleanup from throwing out of TearDown.
        fs::remove_all(m_home, ec);
    }
    void writeConfig(const std::string& name, const std::string& data) { write(m_home / "config" / name, data); }
    void writeUser(const std::string& name, const std::string& data)
    {
        // Only "config" exists after SetUp, so the "user" folder appears only once a test writes a
        // user file there.
        fs::create_directories(m_home / "user");
        write(m_home / "user" / name, data);
    }
    std::string readUser(const std::string& name) const { return read(m_home / "user" / name); }
    static void write(const fs::path& p, const std::string& data)
    {
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out << data;
    }
    static std::string read(const fs::path& p)
    {
        std::ifstream in(p, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    fs::path m_home;
};

constexpr int kMerged = CQXINIFileMng::kLayerMerged;
constexpr int kConfig = CQXINIFileMng::kLayerConfig;
constexpr int kUser = CQXINIFileMng::kLayerUser;
