#pragma once

// Helpers of the desktop program's widget tests: a clean settings store under the test
// program's private home, stored sample sessions, and driving a dialog that exec() waits on.
#include "app/CEnvMng.h"
#include "app/SessionInfo.h"
#include "common/CQXDirMng.h"
#include "controls/QXQtString.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace apptest {

// Drops the store in memory and the user's copies on disk.
inline void ResetStore()
{
    CEnvMng::DestroyInstance();
    QDir user(ToQString(CQXDirMng::GetInstance().GetUserDir()));
    for (const char* name : {"env.ini", "net.ini", "session.ini"}) {
        const QString path = user.filePath(QString::fromLatin1(name));
        if (QFileInfo(path).isDir())
            QDir(path).removeRecursively();
        else
            QFile::remove(path);
    }
}

inline QString UserFile(const QString& name)
{
    return QDir(ToQString(CQXDirMng::GetInstance().GetUserDir())).filePath(name);
}

inline QString ReadUserFile(const QString& name)
{
    QFile file(UserFile(name));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Stores a session and returns its identifier.
inline QXString Seed(const char16_t* name, const char16_t* group, const char16_t* host = u"files.example.org")
{
    CEnvMng& env = CEnvMng::GetInstance();
    SessionInfo info;
    info.m_strSessionId = env.NewSessionId();
    info.m_strName = name;
    info.m_strGroup = group;
    info.m_strHost = host;
    info.m_strUserId = u"tester";
    EXPECT_TRUE(env.SaveSession(info, info.m_strSessionId));
    env.AddGroup(info);
    return info.m_strSessionId;
}

inline void Settle()
{
    for (int i = 0; i < 5; ++i) {
        QApplication::processEvents();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// Runs act on the next modal dialog of type T as soon as it is up: the caller then starts
// what opens it (and waits in its exec()). Fails the test when none comes within 5 s.
template <typename T>
void WhenModal(std::function<void(T*)> act)
{
    auto* timer = new QTimer();
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    QObject::connect(timer, &QTimer::timeout, timer, [timer, clock, act]() {
        if (auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget()); dialog && dialog->isVisible()) {
            timer->deleteLater();
            timer->stop();
            act(dialog);
        } else if (clock->elapsed() > 5000) {
            timer->deleteLater();
            timer->stop();
            ADD_FAILURE() << "no " << T::staticMetaObject.className() << " came up";
            if (QWidget* modal = QApplication::activeModalWidget())
                modal->close();
        }
    });
    timer->start(10);
}

} // namespace apptest
