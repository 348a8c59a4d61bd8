#pragma once

#include "EventRecorder.h"
#include "sftp/QXSFTPClient.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace qxtest {

// A registry of the test's own, with known_hosts files and limits in a temp folder.
class SftpTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Makes a new registry with the current settings (after the test changed them).
    void remakeClient();

    // Connects, accepts an unknown host key for this connection, logs in.
    ::testing::AssertionResult open(const QXString& name, const std::string& host, int port, const std::string& user,
                                    const std::string& password, EventRecorder& events);

    static std::string readFile(const std::filesystem::path& path);
    static void writeFile(const std::filesystem::path& path, const std::string& content);

    std::filesystem::path m_dir;
    QXSFTPSettings m_settings;
    std::unique_ptr<QXSFTPClient> m_client;
};

} // namespace qxtest

namespace qxtest {
// Runs a program with an argument vector (no shell); its exit code, or -1.
int runProgram(const std::vector<std::string>& argv);
} // namespace qxtest
