/*
 * Drives one named scenario of the test HTTPS server from the test side. Files written under
 * update/<name> in the server's work folder are the replies and payloads it serves, and CheckUrl
 * and DownloadUrl point a client at them. Requests reads back the log.json of what was sent, and
 * OpenGate releases a gated download. The static helpers build payload bytes, their SHA-256 and
 * location replies.
 */
#include "UpdateScenario.h"

#include "http/QXHttpClient.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

const QByteArray UpdateScenario::kUpdate = R"({"msgcode":"0001","msg":"Update"})";

UpdateScenario::UpdateScenario(const HttpTestServer& server, const QString& name) : m_server(server), m_name(name)
{
    m_dir = QString::fromStdString(server.WorkDir()) + QStringLiteral("/update/") + name;
    // Creates the scenario folder together with its files subfolder before any Write or download
    // uses them.
    QDir().mkpath(m_dir + QStringLiteral("/files"));
}

void UpdateScenario::Write(const QString& relative, const QByteArray& data) const
{
    const QString path = m_dir + QLatin1Char('/') + relative;
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    // ASSERT_* in a void method ends only this method and marks the test failed; the caller goes
    // on.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    ASSERT_EQ(file.write(data), data.size());
}

QXString UpdateScenario::CheckUrl() const
{
    return QXString(m_server.HttpsBase() + "/update/" + m_name.toStdString());
}

QXString UpdateScenario::DownloadUrl() const
{
    return QXString(m_server.HttpsBase() + "/updfiles/" + m_name.toStdString());
}

std::vector<std::pair<QString, QString>> UpdateScenario::Requests() const
{
    std::vector<std::pair<QString, QString>> out;
    QFile file(m_dir + QStringLiteral("/log.json"));
    // With no log yet there are no requests, so the list is empty. A log that is not a JSON array
    // also gives no entries, and a missing cmd or input reads as an empty string.
    if (!file.open(QIODevice::ReadOnly))
        return out;
    for (const QJsonValue& entry : QJsonDocument::fromJson(file.readAll()).array())
        out.emplace_back(entry[QStringLiteral("cmd")].toString(), entry[QStringLiteral("input")].toString());
    return out;
}

void UpdateScenario::OpenGate() const
{
    QXHttpClient client;
    client.SetCaBundle(QXString(m_server.CaFile()));
    client.SetServerURL(QXHttpClient::kRequestServer, QXString(m_server.HttpsBase()));
    QXHttpRequest request;
    request.sPath = QXString("opengate?scenario=" + m_name.toStdString());
    // Written from the reply callback and read only after WaitIdle returns.
    std::atomic<long> status{0};
    request.callback = [&status](const QXHttpReply& reply) { status = reply.nStatus; };
    ASSERT_GE(client.Request(request), 0);
    ASSERT_TRUE(client.WaitIdle(std::chrono::milliseconds(kLimitMs)));
    ASSERT_EQ(status.load(), 200);
}

QByteArray UpdateScenario::Payload(int size, int seed)
{
    QByteArray data(size, '\0');
    // With seed 0 the bytes run 0, 31, 62, …; at i = 9, 279 % 256 = 23. A different seed shifts
    // every byte.
    for (int i = 0; i < size; ++i)
        data[i] = static_cast<char>((i * 31 + seed) % 256);
    return data;
}

QString UpdateScenario::Sha256(const QByteArray& data)
{
    // Lowercase hex of 64 characters, the form ReadLocation hands back.
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
}

QByteArray UpdateScenario::LocationReply(const QString& fileUrl, const QString& sha256)
{
    QJsonObject block{{QStringLiteral("fileurl"), fileUrl}};
    // An empty checksum omits the key, giving a location with no checksum at all.
    if (!sha256.isEmpty())
        block[QStringLiteral("sha256")] = sha256;
    const QJsonObject root{{QStringLiteral("msgcode"), QStringLiteral("0000")},
                           {QStringLiteral("msg"), QStringLiteral("OK")},
                           {QStringLiteral("output"), QJsonObject{{QStringLiteral("outblk1"), block}}}};
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}
