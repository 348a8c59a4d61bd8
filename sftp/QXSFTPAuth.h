#pragma once

#include "common/QXString.h"
#include "common/QXStringArray.h"

#include <libssh2.h>

#include <functional>
#include <set>
#include <string>

// The login on one SSH connection, in the order OpenSSH's client uses. When the server
// offers "publickey": the ssh-agent's identities, then the key files (the one named, or
// else the default ones that exist). Then keyboard-interactive and password with the
// given secret; an empty secret is never sent.
//
// A key that needs a passphrase takes the given secret as one (checked on this machine,
// never sent). When nothing got in and such a key is still locked, the outcome asks for
// its passphrase; the secret of the next login is then that passphrase only (never sent
// to the server as a password), and an empty one skips the key.
//
// One object per connection, for the connection's life (it remembers what was tried);
// every call runs under the session's I/O lock.
class QXSFTPAuth {
public:
    enum class Outcome {
        Success,
        Refused,    // the server refused every way offered
        Passphrase, // a key's passphrase is needed (Result::keyFile)
        Lost,       // the connection was lost, or the server did not answer in time
    };
    struct Sources {
        QXString agentSocket; // the agent's socket; empty: no agent
        QXString keyFile;     // a key named by the user; empty: the default keys
        QXString keyDir;      // where the default keys are (~/.ssh); empty: none
    };
    struct Result {
        Outcome outcome = Outcome::Refused;
        QXString method;   // what got in: "publickey", "keyboard-interactive", "password", "none"
        QXString keyFile;  // the key that got in, or whose passphrase is asked
        QXString identity; // the agent's identity that got in (its comment)
        QXString methods;  // what the server offers, as it lists them
        int error = 0;     // libssh2's error of the step that failed last
    };
    // Waits until the socket is ready in the directions libssh2 is blocked on; false when
    // the no-progress limit passed.
    using Wait = std::function<bool()>;

    QXSFTPAuth(LIBSSH2_SESSION* session, int socket, Wait wait);
    QXSFTPAuth(const QXSFTPAuth&) = delete;
    QXSFTPAuth& operator=(const QXSFTPAuth&) = delete;

    Result login(const QXString& user, const QXString& secret, const Sources& sources);
    // Logs in the way an earlier login to the same server got in (how: its result), with
    // that method only, so a second connection costs the server no refused attempts:
    // the same key file (secret: its passphrase, if it has one), the agent's identity of
    // that name, or the same password or keyboard-interactive answer.
    Result repeat(const QXString& user, const Result& how, const std::string& secret, const QXString& agentSocket);

    // The default key files in the order they are tried: id_ed25519, id_ecdsa, id_rsa.
    static QXStringArray DefaultKeyFiles(const QXString& keyDir);
    // Whether the server has closed the connection (or it broke): the socket shows its end.
    static bool SocketClosed(int socket);
    // Whether a libssh2 error is the transport's: the socket failed or the wait timed out.
    static bool TransportError(int rc);

private:
    // A libssh2 call, again while it would block; LIBSSH2_ERROR_TIMEOUT when the wait fails.
    int call(const std::function<int()>& f);
    // Whether a failed step lost the connection (rather than being refused).
    bool lost(int rc) const;
    // Each returns true when it decided the outcome (success or lost).
    bool readMethods(const std::string& user, Result& r);
    // only: the identity (by its comment) to try; empty: every one the agent has.
    bool tryAgent(const std::string& user, const QXString& socketPath, Result& r, const QXString& only = QXString());
    // wrongPassphrase: the key could not be opened with the passphrase (nothing was sent).
    bool tryKey(const std::string& user, const QXString& key, const std::string& passphrase, Result& r,
                bool& wrongPassphrase);
    bool trySecret(const std::string& user, const std::string& secret, Result& r);
    bool tryKbdInt(const std::string& user, const std::string& secret, Result& r);
    bool tryPassword(const std::string& user, const std::string& secret, Result& r);
    bool succeed(Result& r, const QXString& method);
    bool fail(Result& r, int rc);
    static void kbdResponse(const char* name, int nameLen, const char* instruction, int instructionLen,
                            int numPrompts, const LIBSSH2_USERAUTH_KBDINT_PROMPT* prompts,
                            LIBSSH2_USERAUTH_KBDINT_RESPONSE* responses, void** abstract);

    LIBSSH2_SESSION* const m_session;
    const int m_socket;
    const Wait m_wait;
    QXString m_methods;
    bool m_methodsRead = false;
    bool m_agentTried = false;
    QXString m_method;                // what got in, once logged in
    std::set<std::string> m_doneKeys; // refused by the server, or skipped by the user
    QXString m_askedKey;              // the key whose passphrase the last outcome asked for
    const std::string* m_kbdSecret = nullptr;
};
