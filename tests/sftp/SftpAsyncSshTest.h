#pragma once

#include "SftpTestBase.h"
#include "tests/fixtures/AsyncSshServer.h"

namespace qxtest {

// Sessions to the scriptable server, reset to normal before and after each test (its
// faults are switched on for the test that asks for them).
class SftpAsyncSshTest : public SftpTest {
protected:
    void SetUp() override
    {
        SftpTest::SetUp();
        QX_REQUIRE_ASYNCSSH(server);
        m_server = &server;
        ASSERT_TRUE(server.Reset());
    }
    void TearDown() override
    {
        m_client.reset();
        if (m_server)
            m_server->Reset();
        SftpTest::TearDown();
    }

    AsyncSshServer* m_server = nullptr;
};

} // namespace qxtest
