/*
 * Pumps the Qt event loop until a condition holds, and fakes a session window's view that records
 * every prompt, login, route, connect state, wait and close request the controller sends it.
 * Prompt and login answers are computed at once by the replaceable answerPrompt and answerLogin
 * callbacks, but they are delivered through a zero-delay timer, so the controller only sees them
 * once the event loop runs again. Tests must therefore pump events, as RunUntil does, before
 * checking an answer's effect. A private open flag, shared by prompts and logins, stays set until
 * the delayed answer fires, and any prompt or login requested meanwhile is counted in nested.
 */
#pragma once

#include "session/IQXSessionFrameView.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <chrono>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace qxtest {

// Runs the thread's event loop until `done` holds or the time is up.
inline bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(30))
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        // Elapsed milliseconds are compared with the limit; on timeout it returns false without
        // checking done once more.
        if (clock.elapsed() > limit.count())
            return false;
        // Each pass processes events for at most 20 ms, so done is checked again often.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// A session window's view for the controller tests: records what the controller shows and
// asks, and answers later from the event loop, as a real window's box does. Prompts are
// answered by `answerPrompt` (default: OK / No / Cancel), the login dialog by `answerLogin`.
class SessionTestView : public IQXSessionFrameView {
public:
    struct Shown {
        QXSessionPrompt::Kind kind;
        std::string text;
        int answer;
    };
    // hasJson keeps a null json pointer apart from an empty JSON string, since both leave json
    // empty.
    struct Route {
        int target;
        std::string type;
        std::string subType;
        bool hasJson;
        std::string json;
    };
    struct LoginAnswer {
        bool ok = false;
        QXString userId;
        QXString password;
    };

    std::function<int(const QXSessionPrompt&)> answerPrompt = [](const QXSessionPrompt& p) {
        switch (p.kind) {
        case QXSessionPrompt::Kind::YesNo:
            return int(QXSessionPrompt::No);
        case QXSessionPrompt::Kind::HostKey:
            return int(QXSessionPrompt::Cancel);
        default:
            return int(QXSessionPrompt::Ok);
        }
    };
    std::function<LoginAnswer(bool retry)> answerLogin = [](bool) { return LoginAnswer{}; };

    std::vector<Shown> prompts;
    std::vector<bool> logins; // the retry flag of each login dialog
    std::vector<Route> routes;
    std::vector<ConnectState> states;
    int nested = 0;        // a prompt asked for while another was open
    int closeRequests = 0;
    // waitDepth is BeginWait calls minus EndWait calls and is back at 0 once every wait has ended;
    // waitBegun counts every BeginWait ever made.
    int waitDepth = 0;
    int waitBegun = 0;
    QXString localPath;
    QXString remotePath;

    void ShowPrompt(const QXSessionPrompt& prompt, std::function<void(int)> answered) override
    {
        if (m_bOpen)
            ++nested;
        m_bOpen = true;
        const int answer = answerPrompt(prompt);
        prompts.push_back({prompt.kind, prompt.text.ToUtf8(), answer});
        QTimer::singleShot(0, [this, answered, answer] {
            // The flag is cleared before answered runs, so a prompt the controller raises from
            // inside its answer is not counted as nested.
            m_bOpen = false;
            answered(answer);
        });
    }
    void AskLogin(bool retry, const QXString&,
                  std::function<void(bool, const QXString&, const QXString&)> answered) override
    {
        if (m_bOpen)
            ++nested;
        m_bOpen = true;
        logins.push_back(retry);
        const LoginAnswer a = answerLogin(retry);
        QTimer::singleShot(0, [this, answered, a] {
            m_bOpen = false;
            answered(a.ok, a.userId, a.password);
        });
    }
    void SetConnectState(ConnectState state) override { states.push_back(state); }
    void RouteRequest(int target, const QXString& type, const QXString& subType, const std::string* json) override
    {
        routes.push_back({target, type.ToUtf8(), subType.ToUtf8(), json != nullptr, json ? *json : std::string()});
    }
    // Pane 0 yields the local path and pane 1 the remote one; any other pane yields an empty
    // string.
    QXString GetPanePath(int pane) override { return pane == 0 ? localPath : pane == 1 ? remotePath : QXString(); }
    void BeginWait() override
    {
        ++waitDepth;
        ++waitBegun;
    }
    void EndWait() override { --waitDepth; }
    void CloseWindow() override { ++closeRequests; }

    bool sawRoute(int target, const std::string& type) const
    {
        for (const Route& r : routes)
            if (r.target == target && r.type == type)
                return true;
        return false;
    }
    size_t countPrompts(const std::string& part) const
    {
        // Matches on a substring, so countPrompts("[-3]") counts every prompt whose text contains
        // that code anywhere.
        size_t n = 0;
        for (const Shown& s : prompts)
            if (s.text.find(part) != std::string::npos)
                ++n;
        return n;
    }

private:
    bool m_bOpen = false;
};

} // namespace qxtest
