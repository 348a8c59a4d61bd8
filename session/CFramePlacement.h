#pragma once

#include "app/CEnvMng.h"
#include "common/QXString.h"

#include <QList>
#include <QRect>

class QWidget;

// Where a session window opens and what it stores when it closes. Rectangles are kept as
// edges (left, top, right, bottom) with right = x + width and bottom = y + height, and
// stored as "left`top`right`bottom". The window's geometry() (without the frame the
// window manager adds) is what is stored and restored.
class CFramePlacement {
public:
    // The four numbers of a stored text; a missing or unreadable part is 0.
    static CEnvMng::Rect ParseRectText(const QXString& text);
    static QXString RectText(const CEnvMng::Rect& rect);
    static QRect ToQRect(const CEnvMng::Rect& rect);
    static CEnvMng::Rect FromQRect(const QRect& rect);

    // The rectangle of a new window: the stored one, or the default when none is stored
    // or the stored one has no area. A rectangle whose top-left corner lies on none of
    // the screens (a monitor that is gone) keeps its size, clamped to the screen, and
    // moves to the default corner (or the first screen's corner when that is off-screen
    // too). screens: the screens' available areas, primary first; none means no check.
    static QRect Choose(const QXString& stored, const CEnvMng::Rect& defaultRect, const QList<QRect>& screens);
    // The same against the application's screens.
    static QRect Choose(const QXString& stored, const CEnvMng::Rect& defaultRect);
    static QList<QRect> AvailableScreens();

    // The rectangle to store for a window: its normal geometry while it is minimised,
    // maximised or full-screen, else its geometry.
    static QRect NormalRect(const QWidget* window);
    // NormalRect as the stored text ("SAVEFRAMEPOS").
    static QXString FrameRectText(const QWidget* window);
    // Puts a top-level window at the rectangle (geometry, frame excluded).
    static void Apply(QWidget* window, const QRect& rect);
};
