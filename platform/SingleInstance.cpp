#include "SingleInstance.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>

namespace {

constexpr int kConnectMs = 500;
constexpr int kReplyMs = 2000;
constexpr int kLockMs = 5000;
const QByteArray kActivate("activate\n");
const QByteArray kDone("ok\n");

} // namespace

SingleInstance::SingleInstance(const QString& folder, QObject* parent)
    : QObject(parent), m_strFolder(folder), m_strSocket(QDir(folder).filePath(QStringLiteral("instance.sock")))
{
}

SingleInstance::~SingleInstance()
{
    if (m_pServer)
        m_pServer->close(); // removes the socket file
}

SingleInstance::Result SingleInstance::Start()
{
    if (!QDir().mkpath(m_strFolder))
        return Result::Failed;
    QFile::setPermissions(m_strFolder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // Two starts at the same moment must not both decide they are first.
    QLockFile lock(QDir(m_strFolder).filePath(QStringLiteral("instance.lock")));
    lock.setStaleLockTime(kLockMs * 2);
    if (!lock.tryLock(kLockMs))
        return Result::Failed;

    QLocalSocket socket;
    socket.connectToServer(m_strSocket);
    if (socket.waitForConnected(kConnectMs)) {
        socket.write(kActivate);
        // The answer proves a live program took the request, not a hung one.
        if (socket.waitForBytesWritten(kReplyMs) && socket.waitForReadyRead(kReplyMs) && socket.readLine() == kDone)
            return Result::HandedOver;
        socket.abort();
    }

    // No live program: whatever socket file is left belongs to a crashed one.
    QLocalServer::removeServer(m_strSocket);
    m_pServer = new QLocalServer(this);
    m_pServer->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_pServer->listen(m_strSocket)) {
        delete m_pServer;
        m_pServer = nullptr;
        return Result::Failed;
    }
    connect(m_pServer, &QLocalServer::newConnection, this, &SingleInstance::OnConnection);
    return Result::First;
}

void SingleInstance::OnConnection()
{
    while (QLocalSocket* client = m_pServer->nextPendingConnection()) {
        connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
        auto handle = [this, client]() {
            if (!client->canReadLine())
                return;
            if (client->readLine() == kActivate) {
                client->write(kDone);
                client->flush();
                emit activateRequested();
            }
            client->disconnectFromServer();
        };
        connect(client, &QLocalSocket::readyRead, this, handle);
        handle(); // the request may have arrived with the connection
    }
}
