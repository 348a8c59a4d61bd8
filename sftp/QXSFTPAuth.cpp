/*
 * Runs SSH user authentication on a libssh2 session. Every libssh2 call that returns EAGAIN is
 * repeated after the Wait callback agrees to go on. login asks for the server's method list once,
 * then tries ssh-agent, then key files, then the secret as a keyboard-interactive answer or a
 * password, and stops at the first success or lost connection. When only a locked key is left,
 * login returns the Passphrase outcome naming that key, and the next login call takes the secret
 * as that key's passphrase. State kept on the object carries across calls: the method list,
 * whether the agent was tried, the keys already given up and the key being asked about. repeat
 * replays the method, key or identity recorded in an earlier Result.
 */
#include "QXSFTPAuth.h"

#include "QXSFTPKeyFile.h"
#include "QXSSHArena.h"
#include "common/CQXLogMng.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// The method list is comma separated, and each part must match the method exactly.
bool offers(const QXString& methods, const char16_t* method)
{
    for (const QXString& m : QXStringArray::Split(methods, u','))
        if (m == QXString(method))
            return true;
    return false;
}

// Refusals: the server answered, or a key could not be used on this machine.
bool isRefusal(int rc)
{
    switch (rc) {
    case LIBSSH2_ERROR_AUTHENTICATION_FAILED:
    case LIBSSH2_ERROR_PUBLICKEY_UNVERIFIED:
    case LIBSSH2_ERROR_PASSWORD_EXPIRED:
    case LIBSSH2_ERROR_FILE:
    case LIBSSH2_ERROR_KEYFILE_AUTH_FAILED:
    case LIBSSH2_ERROR_METHOD_NONE:
    case LIBSSH2_ERROR_METHOD_NOT_SUPPORTED:
    case LIBSSH2_ERROR_AGENT_PROTOCOL:
        return true;
    default:
        return false;
    }
}

void wipe(std::string& secret)
{
    // Overwrites the secret's bytes in place with zeros and keeps its length, so the text does not
    // linger after a login step.
    std::fill(secret.begin(), secret.end(), '\0');
}

} // namespace

QXSFTPAuth::QXSFTPAuth(LIBSSH2_SESSION* session, int socket, Wait wait)
    : m_session(session), m_socket(socket), m_wait(std::move(wait))
{
}

// An empty keyDir yields no files. Otherwise it gives three paths in this order, which is the
// order login tries them.
QXStringArray QXSFTPAuth::DefaultKeyFiles(const QXString& keyDir)
{
    QXStringArray files;
    if (keyDir.IsEmpty())
        return files;
    for (const char16_t* name : {u"id_ed25519", u"id_ecdsa", u"id_rsa"})
        files.push_back(keyDir + QXString(u"/") + QXString(name));
    return files;
}

// Each EAGAIN waits through m_wait. A false from m_wait ends the loop as LIBSSH2_ERROR_TIMEOUT,
// which TransportError counts as a transport failure.
int QXSFTPAuth::call(const std::function<int()>& f)
{
    for (;;) {
        const int rc = f();
        if (rc != LIBSSH2_ERROR_EAGAIN)
            return rc;
        if (!m_wait())
            return LIBSSH2_ERROR_TIMEOUT;
    }
}

bool QXSFTPAuth::SocketClosed(int socket)
{
    // A zero timeout makes poll only look, never block.
    pollfd p{socket, POLLIN | POLLRDHUP, 0};
    int ready = 0;
    do {
        ready = ::poll(&p, 1, 0);
    } while (ready < 0 && errno == EINTR);
    // When nothing is pending or poll fails, the socket is taken as still open.
    if (ready <= 0)
        return false;
    if (p.revents & (POLLHUP | POLLERR | POLLRDHUP | POLLNVAL))
        return true;
    char byte = 0;
    // Peeking leaves pending SSH data in place for libssh2. A zero-byte result means the peer
    // closed in order, and errors other than would-block or interrupt also count as closed.
    const ssize_t n = ::recv(socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

bool QXSFTPAuth::TransportError(int rc)
{
    switch (rc) {
    case LIBSSH2_ERROR_TIMEOUT:
    case LIBSSH2_ERROR_SOCKET_SEND:
    case LIBSSH2_ERROR_SOCKET_RECV:
    case LIBSSH2_ERROR_SOCKET_DISCONNECT:
    case LIBSSH2_ERROR_SOCKET_TIMEOUT:
    case LIBSSH2_ERROR_BAD_SOCKET:
        return true;
    default:
        return false;
    }
}

bool QXSFTPAuth::lost(int rc) const
{
    // libssh2 reports some transport failures as refusals (keyboard-interactive turns
    // every error into "authentication failed"): a refusal on a socket that the server
    // has closed is a lost connection.
    return !isRefusal(rc) || SocketClosed(m_socket);
}

bool QXSFTPAuth::succeed(Result& r, const QXString& method)
{
    // The method is stored in m_method so that a later login on a session that is already
    // authenticated can report it.
    m_method = method;
    r.outcome = Outcome::Success;
    r.method = m_method;
    r.error = 0;
    return true;
}

bool QXSFTPAuth::fail(Result& r, int rc)
{
    r.error = rc;
    // A refusal on a live socket returns false, so the caller moves on to the next way in, and
    // r.error keeps the last code.
    if (!lost(rc))
        return false;
    r.outcome = Outcome::Lost;
    return true;
}

bool QXSFTPAuth::readMethods(const std::string& user, Result& r)
{
    // The list is read once per object; after that this returns false, and callers use the stored
    // m_methods.
    if (m_methodsRead)
        return false;
    char* list = nullptr;
    const int rc = call([&] {
        list = libssh2_userauth_list(m_session, user.c_str(), static_cast<unsigned>(user.size()));
        // libssh2_userauth_list returns null both for a successful "none" and for an error, so the
        // last error code is what call uses to decide whether to retry.
        return list ? 0 : libssh2_session_last_errno(m_session);
    });
    if (list) {
        m_methods = QXString(list);
        m_methodsRead = true;
        return false;
    }
    // The "none" request that asks for the list can itself get in.
    if (libssh2_userauth_authenticated(m_session))
        return succeed(r, QXString(u"none"));
    // Without a list nothing can be tried: either way the login ends here.
    r.error = rc;
    r.outcome = lost(rc) ? Outcome::Lost : Outcome::Refused;
    return true;
}

bool QXSFTPAuth::tryAgent(const std::string& user, const QXString& socketPath, Result& r, const QXString& only)
{
    // The agent is tried at most once per object, but only once a socket path is given; an empty
    // path does not use up that attempt.
    if (m_agentTried || socketPath.IsEmpty())
        return false;
    m_agentTried = true;
    LIBSSH2_AGENT* agent = libssh2_agent_init(m_session);
    if (!agent)
        return false;
    const std::string path = socketPath.ToUtf8();
    libssh2_agent_set_identity_path(agent, path.c_str());
    bool decided = false;
    if (libssh2_agent_connect(agent) == 0 && libssh2_agent_list_identities(agent) == 0) {
        libssh2_agent_publickey* identity = nullptr;
        libssh2_agent_publickey* previous = nullptr;
        // Identities are walked in the agent's order, each one fetched from the previous. A
        // refusal moves on to the next identity, while a success or a lost connection stops the
        // walk.
        while (!decided && libssh2_agent_get_identity(agent, &identity, previous) == 0) {
            previous = identity;
            // When only is given, identities whose comment differs are skipped, so repeat uses
            // just the identity it recorded.
            if (!only.IsEmpty() && QXString(identity->comment ? identity->comment : "") != only)
                continue;
            const int rc = call([&] { return libssh2_agent_userauth(agent, user.c_str(), identity); });
            if (rc == 0) {
                decided = succeed(r, QXString(u"publickey"));
                // The comment is stored so that repeat can pick the same identity.
                r.identity = QXString(identity->comment ? identity->comment : "");
            } else {
                decided = fail(r, rc);
            }
        }
    } else {
        CQXLogMng::GetInstance().LogDebug(u"ssh-agent not usable at %s", socketPath);
    }
    libssh2_agent_disconnect(agent);
    libssh2_agent_free(agent);
    return decided;
}

bool QXSFTPAuth::tryKey(const std::string& user, const QXString& key, const std::string& passphrase, Result& r,
                        bool& wrongPassphrase)
{
    wrongPassphrase = false;
    const std::string path = key.ToUtf8();
    // No public key file: libssh2 takes the public key from the private one, so a key
    // that cannot be opened fails here, before anything is sent.
    const int rc = call([&] {
        return libssh2_userauth_publickey_fromfile_ex(m_session, user.c_str(), static_cast<unsigned>(user.size()),
                                                      nullptr, path.c_str(), passphrase.c_str());
    });
    if (rc == 0) {
        succeed(r, QXString(u"publickey"));
        r.keyFile = key;
        return true;
    }
    // LIBSSH2_ERROR_FILE is taken as an unusable key or wrong passphrase and is never checked as a
    // lost connection, so login can ask for the passphrase again.
    if (rc == LIBSSH2_ERROR_FILE) {
        wrongPassphrase = true;
        r.error = rc;
        return false;
    }
    return fail(r, rc);
}

bool QXSFTPAuth::tryKbdInt(const std::string& user, const std::string& secret, Result& r)
{
    // The arena's user slot points at this object for the duration of the call, so kbdResponse can
    // reach m_kbdSecret. The previous value is restored afterwards.
    QXSSHArena* arena = QXSSHArena::Of(libssh2_session_abstract(m_session));
    void* const saved = arena->user;
    arena->user = this;
    m_kbdSecret = &secret;
    const int rc = call([&] {
        return libssh2_userauth_keyboard_interactive_ex(m_session, user.c_str(), static_cast<unsigned>(user.size()),
                                                        kbdResponse);
    });
    m_kbdSecret = nullptr;
    arena->user = saved;
    if (rc == 0)
        return succeed(r, QXString(u"keyboard-interactive"));
    return fail(r, rc);
}

bool QXSFTPAuth::tryPassword(const std::string& user, const std::string& secret, Result& r)
{
    const int rc = call([&] {
        return libssh2_userauth_password_ex(m_session, user.c_str(), static_cast<unsigned>(user.size()), secret.c_str(),
                                            static_cast<unsigned>(secret.size()), nullptr);
    });
    if (rc == 0)
        return succeed(r, QXString(u"password"));
    return fail(r, rc);
}

bool QXSFTPAuth::trySecret(const std::string& user, const std::string& secret, Result& r)
{
    if (secret.empty())
        return false;
    // keyboard-interactive comes first. If it is refused on a live socket, the same secret goes to
    // password when the server offers it. A lost connection returns true at once.
    if (offers(m_methods, u"keyboard-interactive") && tryKbdInt(user, secret, r))
        return true;
    if (offers(m_methods, u"password"))
        return tryPassword(user, secret, r);
    return false;
}

QXSFTPAuth::Result QXSFTPAuth::repeat(const QXString& userId, const Result& how, const std::string& secret,
                                      const QXString& agentSocket)
{
    Result r;
    const std::string user = userId.ToUtf8();
    // The request for the list is the "none" method: a server that let the first
    // connection in with it lets this one in here too.
    if (readMethods(user, r))
        return r;
    r.methods = m_methods;
    bool decided = false;
    // A publickey result with a key file replays that file, with the secret as its passphrase.
    // Without a key file it replays the agent, limited to the recorded identity.
    if (how.method == QXString(u"publickey") && !how.keyFile.IsEmpty()) {
        bool wrongPassphrase = false;
        decided = tryKey(user, how.keyFile, secret, r, wrongPassphrase);
    } else if (how.method == QXString(u"publickey")) {
        decided = tryAgent(user, agentSocket, r, how.identity);
    } else if (how.method == QXString(u"keyboard-interactive") && !secret.empty()) {
        decided = tryKbdInt(user, secret, r);
    } else if (how.method == QXString(u"password") && !secret.empty()) {
        decided = tryPassword(user, secret, r);
    }
    // Any case not matched, such as password with an empty secret, ends as Refused.
    if (!decided)
        r.outcome = Outcome::Refused;
    return r;
}

QXSFTPAuth::Result QXSFTPAuth::login(const QXString& userId, const QXString& secretText, const Sources& sources)
{
    Result r;
    if (libssh2_userauth_authenticated(m_session)) {
        // Reports the stored method, or "none" when this object recorded none.
        succeed(r, m_method.IsEmpty() ? QXString(u"none") : m_method);
        return r;
    }
    const std::string user = userId.ToUtf8();
    if (readMethods(user, r))
        return r;
    r.methods = m_methods;
    std::string secret = secretText.ToUtf8();

    // The answer to a passphrase question is that key's passphrase and nothing else.
    if (!m_askedKey.IsEmpty()) {
        const QXString key = m_askedKey;
        m_askedKey = QXString();
        // An empty answer gives up the key: it joins m_doneKeys, and the normal search below
        // resumes.
        if (secret.empty()) {
            m_doneKeys.insert(key.ToUtf8());
        } else {
            bool wrongPassphrase = false;
            const bool decided = tryKey(user, key, secret, r, wrongPassphrase);
            wipe(secret);
            // A wrong passphrase again keeps asking for the same key, and any other refusal gives
            // the key up. In every case the call ends here, without trying other methods.
            if (!decided) {
                if (wrongPassphrase) {
                    m_askedKey = key;
                    r.outcome = Outcome::Passphrase;
                    r.keyFile = key;
                } else {
                    m_doneKeys.insert(key.ToUtf8());
                    r.outcome = Outcome::Refused;
                }
            }
            return r;
        }
    }

    QXString locked; // the first key still waiting for its passphrase
    if (offers(m_methods, u"publickey")) {
        if (tryAgent(user, sources.agentSocket, r)) {
            wipe(secret);
            return r;
        }
        QXStringArray keys;
        // An explicit key file replaces the default list, and only an explicit file is logged when
        // it cannot be used.
        if (sources.keyFile.IsEmpty())
            keys = DefaultKeyFiles(sources.keyDir);
        else
            keys.push_back(sources.keyFile);
        for (const QXString& key : keys) {
            // Keys refused or declined earlier are skipped on later calls.
            if (m_doneKeys.count(key.ToUtf8()))
                continue;
            const QXSFTPKeyFile::Kind kind = QXSFTPKeyFile::Inspect(key);
            if (kind == QXSFTPKeyFile::Kind::Missing || kind == QXSFTPKeyFile::Kind::Unreadable) {
                if (!sources.keyFile.IsEmpty())
                    CQXLogMng::GetInstance().LogDebug(u"Key file not usable: %s", key);
                continue;
            }
            const bool encrypted = kind == QXSFTPKeyFile::Kind::Encrypted;
            // An encrypted key with no secret is set aside, so its passphrase is asked for only if
            // every other way fails.
            if (encrypted && secret.empty()) {
                if (locked.IsEmpty())
                    locked = key;
                continue;
            }
            bool wrongPassphrase = false;
            // The secret serves as a passphrase only for encrypted keys; a plain key gets an empty
            // passphrase.
            if (tryKey(user, key, encrypted ? secret : std::string(), r, wrongPassphrase)) {
                wipe(secret);
                return r;
            }
            // A wrong passphrase on an encrypted key keeps that key askable, and any other failure
            // gives it up for this object.
            if (wrongPassphrase && encrypted) {
                if (locked.IsEmpty())
                    locked = key;
            } else {
                m_doneKeys.insert(key.ToUtf8());
            }
        }
    }
    // The secret is tried after the keys as well. With an encrypted key and a password given, the
    // password is first tried as the key's passphrase and then sent as the password itself.
    const bool decided = trySecret(user, secret, r);
    wipe(secret);
    if (decided)
        return r;
    // Only the first locked key is asked about; the others wait for a later call.
    if (!locked.IsEmpty()) {
        m_askedKey = locked;
        r.outcome = Outcome::Passphrase;
        r.keyFile = locked;
        return r;
    }
    r.outcome = Outcome::Refused;
    return r;
}

// libssh2 calls this for each keyboard-interactive round, and every prompt gets the same secret
// whatever it asks.
void QXSFTPAuth::kbdResponse(const char*, int, const char*, int, int numPrompts, const LIBSSH2_USERAUTH_KBDINT_PROMPT*,
                             LIBSSH2_USERAUTH_KBDINT_RESPONSE* responses, void** abstract)
{
    QXSSHArena* arena = QXSSHArena::Of(abstract);
    const auto* self = static_cast<const QXSFTPAuth*>(arena->user);
    const std::string empty;
    const std::string& secret = self->m_kbdSecret ? *self->m_kbdSecret : empty;
    for (int i = 0; i < numPrompts; ++i) {
        // libssh2 frees the answers with the session's allocator.
        responses[i].text = static_cast<char*>(arena->Allocate(secret.size() + 1));
        // If allocation fails, that answer is left empty with length zero.
        if (!responses[i].text) {
            responses[i].length = 0;
            continue;
        }
        // Copies the terminating zero too; the length does not count it.
        std::memcpy(responses[i].text, secret.c_str(), secret.size() + 1);
        responses[i].length = static_cast<unsigned>(secret.size());
    }
}
