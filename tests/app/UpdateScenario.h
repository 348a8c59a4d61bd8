#pragma once

#include "HttpTestServer.h"
#include "common/QXString.h"

#include <QByteArray>
#include <QString>

#include <utility>
#include <vector>

// One scenario of the fake update server (tests/http/http_test_server.py): a folder of
// scripted answers and served files, and the log of what the server was sent.
class UpdateScenario {
public:
    static constexpr int kLimitMs = 60000;

    UpdateScenario(const HttpTestServer& server, const QString& name);

    // A file of the scenario: "appverchk.reply", "appfileurl.reply", "latest", "cut",
    // "gate", or "files/<path>".
    void Write(const QString& relative, const QByteArray& data) const;
    QXString CheckUrl() const;
    QXString DownloadUrl() const;
    // The form requests the server got: (cmd, input), in order.
    std::vector<std::pair<QString, QString>> Requests() const;
    // Lets a gated download go on.
    void OpenGate() const;

    // Bytes of a given size in a pattern that differs by seed.
    static QByteArray Payload(int size, int seed);
    static QString Sha256(const QByteArray& data);
    // A "0000" installer location answer naming the file, with an optional checksum.
    static QByteArray LocationReply(const QString& fileUrl, const QString& sha256 = QString());
    static const QByteArray kUpdate; // a "0001" answer

private:
    const HttpTestServer& m_server;
    QString m_name;
    QString m_dir;
};
