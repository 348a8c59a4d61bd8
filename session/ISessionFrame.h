#pragma once

class QWidget;

// What the main dialog and the registry of open windows (CFrameCliMng) need of a
// session window. The window itself is a parentless top-level QWidget (its own task-bar
// entry) that implements this interface.
//
// The window's part of the contract:
// - it is created hidden by the registry's frame factory; the registry sets its title
//   and rectangle, registers it, shows it, and then calls ConnectSession once, queued;
// - it closes through QWidget::close(), the same on every way (its close box, a refused
//   login, the main dialog's closing routine): the close handling stores the state
//   ("SAVEFRAMEPOS" as CFramePlacement::FrameRectText gives it, paths, column) in the
//   store and writes "session.ini", releases the engine session and calls
//   CFrameCliMng::Unregister with its session identifier;
// - it deletes itself after closing (Qt::WA_DeleteOnClose); the registry holds a
//   guarded pointer and never deletes a window.
class ISessionFrame {
public:
    virtual ~ISessionFrame() = default;

    // The top-level window (the object itself).
    virtual QWidget* GetFrameWidget() = 0;
    // Starts connecting and logging in; returns without waiting for the server.
    virtual void ConnectSession() = 0;
};
