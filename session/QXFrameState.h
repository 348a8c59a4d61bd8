#pragma once

#include "common/QXString.h"

#include <cstdint>

// What a session window saves when it closes: its normal rectangle as edges (right =
// left + width), the local pane's column (-1 while the splitter was never laid out) and
// the folders both panes show (empty when a pane shows none).
struct QXFrameState {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
    int32_t column = -1;
    QXString localPath;
    QXString remotePath;

    // "left`top`right`bottom"
    QXString FormatRect() const;
};
