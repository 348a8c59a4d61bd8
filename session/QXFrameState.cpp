/*
 * Writes the four edges joined by backticks, so 10, 20, 810, 620 give "10`20`810`620".
 */
#include "QXFrameState.h"

QXString QXFrameState::FormatRect() const
{
    return QXString::Format(u"%d`%d`%d`%d", left, top, right, bottom);
}
