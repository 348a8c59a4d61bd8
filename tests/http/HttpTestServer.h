#pragma once

#include <string>
#include <sys/types.h>

// The loopback HTTP(S) servers of tests/http/http_test_server.py, run as a child process
// for the life of one test program.
class HttpTestServer {
public:
    // Makes a temporary directory, starts the servers there and waits (bounded) for their
    // ready line. Throws std::runtime_error with the reason when they do not come up.
    HttpTestServer();
    ~HttpTestServer();
    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    std::string HttpBase() const;      // "http://127.0.0.1:<port>"
    std::string HttpsBase() const;     // "https://localhost:<port>", certificate by the test CA
    std::string WrongNameBase() const; // "https://localhost:<port>", certificate for another name
    const std::string& CaFile() const { return m_caFile; }
    const std::string& WorkDir() const { return m_workDir; }

private:
    void Start();
    void Cleanup(bool force);

    pid_t m_pid = -1;
    int m_toChild = -1;
    int m_fromChild = -1;
    int m_httpPort = 0;
    int m_httpsPort = 0;
    int m_wrongPort = 0;
    std::string m_caFile;
    std::string m_workDir;
};
