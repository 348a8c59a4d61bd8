#pragma once

#include "common/QXString.h"

#include <vector>

// The breadcrumb of a folder caption, without widgets: the items of a path (level names
// with an arrow before every level but the first) and which of them fit a width.
class QXDirCaptionLayout {
public:
    enum Kind { Name = 0, Arrow = 1, More = 2 };
    struct Item {
        QXString label; // the level's name; "/" for the root; empty for arrows
        QXString path;  // a name: the path up to it; an arrow: the path of the level before it
        int kind = Name;
    };

    // Splits at "/" without trimming (names may end in blanks). An absolute path starts at
    // the root, labelled and reached as "/"; empty levels ("a//b") are left out.
    static std::vector<Item> Split(const QXString& path);
    // The folder `name` inside `parent`, never with "//".
    static QXString Join(const QXString& parent, const QXString& name);

    // Which items fit `width`: indexes into `widths` (one per item), deepest first, each
    // costing its width + 4. When one does not fit, the last fitted ones give way until the
    // "more" item (moreWidth) fits, and `moreIndex` is set to the item that did not fit
    // (else -1); `more` tells whether the "more" item is shown. Any width, 0 included, ends.
    static std::vector<int> Fit(const std::vector<int>& widths, int moreWidth, int width, int& moreIndex, bool& more);
};
