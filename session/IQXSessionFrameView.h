#pragma once

#include "QXSessionPrompt.h"

#include "common/QXString.h"

#include <functional>
#include <string>

// What the session window's controller needs from the window: its widgets stay behind
// this, so the controller runs and is tested without a display. Everything is called on
// the window's thread.
class IQXSessionFrameView {
public:
    enum class ConnectState { Connecting, HostKeyQuestion, LoggingIn, LoggedIn, NotConnected };

    virtual ~IQXSessionFrameView() = default;

    // Shows the prompt and calls `answered` once with the button, later or at once. The
    // controller never asks for a second prompt before the first was answered.
    virtual void ShowPrompt(const QXSessionPrompt& prompt, std::function<void(int answer)> answered) = 0;
    // The login dialog (retry: the stored or typed password was refused). `answered`
    // gets false for Cancel, else the typed user id and password.
    virtual void AskLogin(bool retry, const QXString& userId,
                          std::function<void(bool ok, const QXString& userId, const QXString& password)> answered) = 0;
    virtual void SetConnectState(ConnectState state) = 0;
    // The body's switchboard: 0 local pane, 1 remote pane. `json` may be null.
    virtual void RouteRequest(int target, const QXString& type, const QXString& subType, const std::string* json) = 0;
    virtual QXString GetPanePath(int pane) = 0;
    // The window's own wait cursor, counted.
    virtual void BeginWait() = 0;
    virtual void EndWait() = 0;
    // Closes the window through its ordinary close (queued).
    virtual void CloseWindow() = 0;
};
