#pragma once

#include <QObject>
#include <QString>

class QLocalServer;

// One running program per settings folder and user. The first start listens on a local
// socket in the user's settings folder (private to the user); a later start connects,
// asks the first to come forward and ends. Starts are serialised with a lock file beside
// the socket, and a socket left by a crashed program is removed before listening.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Result {
        First,   // this process runs the program
        HandedOver, // another process runs it and was asked to come forward
        Failed,  // no socket could be set up: run without the check
    };

    // folder: where the socket and the lock file live (created 0700 when missing).
    explicit SingleInstance(const QString& folder, QObject* parent = nullptr);
    ~SingleInstance() override;

    Result Start();
    QString GetSocketPath() const { return m_strSocket; }

signals:
    // A later start asked this program to come forward.
    void activateRequested();

private:
    void OnConnection();

    QString m_strFolder;
    QString m_strSocket;
    QLocalServer* m_pServer = nullptr;
};
