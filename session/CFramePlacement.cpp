/*
 * Converts window rectangles between the stored backtick text, edge form and QRect, and picks
 * where a session window opens. Choose parses the stored text and falls back to the default, or to
 * a fixed 1024x768 rectangle, whenever a rectangle has no area. A rectangle whose top-left is on
 * no screen moves to a visible corner with its size clamped. NormalRect and FrameRectText give the
 * text to store when a window closes.
 */
#include "CFramePlacement.h"

#include "common/QXStringArray.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <charconv>
#include <string>

namespace {

// Trimmed text read as a decimal int32; from_chars stops at the first non-digit, so "12px" gives
// 12, while "", "+5", "abc" or an out-of-range number give 0.
int32_t toInt(const QXString& text)
{
    QXString trimmed(text);
    trimmed.Trim();
    const std::string narrow = trimmed.ToUtf8();
    int32_t value = 0;
    const auto [end, ec] = std::from_chars(narrow.data(), narrow.data() + narrow.size(), value);
    (void)end;
    return ec == std::errc() ? value : 0;
}

// Used when the default rectangle itself is unusable.
constexpr int kFallbackWidth = 1024;
constexpr int kFallbackHeight = 768;
constexpr int kFallbackInset = 40;

const QRect* screenAt(const QList<QRect>& screens, const QPoint& point)
{
    for (const QRect& screen : screens) {
        if (screen.contains(point))
            return &screen;
    }
    return nullptr;
}

} // namespace

CEnvMng::Rect CFramePlacement::ParseRectText(const QXString& text)
{
    const QXStringArray parts = QXStringArray::Split(text, u'`');
    // Missing parts read as 0: "10`20" gives {10, 20, 0, 0}, whose width is -10, so Choose
    // replaces it with the fallback.
    auto part = [&parts](size_t i) { return i < parts.size() ? toInt(parts[i]) : 0; };
    return CEnvMng::Rect{part(0), part(1), part(2), part(3)};
}

QXString CFramePlacement::RectText(const CEnvMng::Rect& rect)
{
    return QXString::Format(u"%d`%d`%d`%d", rect.left, rect.top, rect.right, rect.bottom);
}

QRect CFramePlacement::ToQRect(const CEnvMng::Rect& rect)
{
    // Never QRect(QPoint, QPoint): its right edge is inclusive, one pixel more.
    return QRect(QPoint(rect.left, rect.top), QSize(rect.right - rect.left, rect.bottom - rect.top));
}

CEnvMng::Rect CFramePlacement::FromQRect(const QRect& rect)
{
    // Never QRect::right(): it is x + width - 1.
    return CEnvMng::Rect{rect.x(), rect.y(), rect.x() + rect.width(), rect.y() + rect.height()};
}

QRect CFramePlacement::Choose(const QXString& stored, const CEnvMng::Rect& defaultRect, const QList<QRect>& screens)
{
    QRect fallback = ToQRect(defaultRect);
    if (fallback.width() <= 0 || fallback.height() <= 0) {
        // With a default that has no area, the fallback is 1024x768 at 40,40 from the first
        // screen's corner, or from 0,0 when no screens are known.
        const QPoint corner = screens.isEmpty() ? QPoint(0, 0) : screens.front().topLeft();
        fallback = QRect(corner + QPoint(kFallbackInset, kFallbackInset), QSize(kFallbackWidth, kFallbackHeight));
    }
    QRect rect = stored.IsEmpty() ? fallback : ToQRect(ParseRectText(stored));
    if (rect.width() <= 0 || rect.height() <= 0)
        rect = fallback;
    // Only the top-left corner is tested; a rectangle starting on a screen is kept even if it runs
    // past that screen's edge.
    if (screens.isEmpty() || screenAt(screens, rect.topLeft()))
        return rect;

    // Off every screen: keep the size where it fits and open at a corner that is visible.
    QPoint corner = fallback.topLeft();
    const QRect* screen = screenAt(screens, corner);
    if (!screen) {
        screen = &screens.front();
        corner = screen->topLeft();
    }
    // right() and bottom() are inclusive, hence the +1. Example: a 1920x1080 screen at 0,0 and
    // corner 40,40 give room 1880x1040, so a stored 2560x1440 opens at 40,40 as 1880x1040.
    const QSize room(screen->right() + 1 - corner.x(), screen->bottom() + 1 - corner.y());
    return QRect(corner, rect.size().boundedTo(room));
}

QRect CFramePlacement::Choose(const QXString& stored, const CEnvMng::Rect& defaultRect)
{
    return Choose(stored, defaultRect, AvailableScreens());
}

QList<QRect> CFramePlacement::AvailableScreens()
{
    QList<QRect> screens;
    if (QScreen* primary = QGuiApplication::primaryScreen())
        screens.push_back(primary->availableGeometry());
    // The primary screen is skipped here because it was added first, so it is neither repeated nor
    // moved from the front.
    for (QScreen* screen : QGuiApplication::screens()) {
        if (screen != QGuiApplication::primaryScreen())
            screens.push_back(screen->availableGeometry());
    }
    return screens;
}

QRect CFramePlacement::NormalRect(const QWidget* window)
{
    const bool special = window->windowState() & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen);
    if (special) {
        const QRect normal = window->normalGeometry();
        // An invalid normal geometry falls back to the current geometry.
        if (normal.isValid())
            return normal;
    }
    return window->geometry();
}

QXString CFramePlacement::FrameRectText(const QWidget* window)
{
    return RectText(FromQRect(NormalRect(window)));
}

void CFramePlacement::Apply(QWidget* window, const QRect& rect)
{
    window->setGeometry(rect);
}
