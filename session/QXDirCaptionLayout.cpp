/*
 * Turns a path into breadcrumb items and picks which of them fit a width. Fit works only on widths
 * the caller measured, so none of this needs a widget.
 */
#include "QXDirCaptionLayout.h"

std::vector<QXDirCaptionLayout::Item> QXDirCaptionLayout::Split(const QXString& path)
{
    std::vector<Item> items;
    const std::u16string& text = path.Str();
    QXString accumulated;
    // Every level after the first gets an arrow carrying the previous level's path, then its own
    // name item; `accumulated` is the path reached so far.
    auto addLevel = [&](const QXString& label, const QXString& levelPath) {
        if (!items.empty())
            items.push_back(Item{QXString(), accumulated, Arrow});
        accumulated = levelPath;
        items.push_back(Item{label, levelPath, Name});
    };
    if (!text.empty() && text[0] == u'/')
        addLevel(u"/", u"/");
    size_t pos = 0;
    // Running while pos <= size also reads the segment after the last slash. For "/a/b" this gives
    // name "/", arrow "/", name "a" with path "/a", arrow "/a", and name "b" with path "/a/b".
    while (pos <= text.size()) {
        size_t end = text.find(u'/', pos);
        if (end == std::u16string::npos)
            end = text.size();
        if (end > pos) {
            const QXString name(text.substr(pos, end - pos));
            addLevel(name, accumulated.IsEmpty() ? name : Join(accumulated, name));
        }
        pos = end + 1;
    }
    return items;
}

QXString QXDirCaptionLayout::Join(const QXString& parent, const QXString& name)
{
    if (parent.IsEmpty())
        return name;
    if (parent.Str().back() == u'/')
        return parent + name;
    return parent + u"/" + name;
}

std::vector<int> QXDirCaptionLayout::Fit(const std::vector<int>& widths, int moreWidth, int width, int& moreIndex,
                                         bool& more)
{
    std::vector<int> visible;
    moreIndex = -1;
    more = false;
    int used = 0;
    for (int i = static_cast<int>(widths.size()) - 1; i >= 0; --i) {
        if (used >= width)
            break;
        // With widths {50,30,40}, moreWidth 20 and width 100, items 2 and 1 fit (used 78). Item 0
        // does not, so item 1 gives way (78+24 >= 100). The result is visible {2} and moreIndex 0.
        if (used + 4 + widths[size_t(i)] < width) {
            visible.push_back(i);
            used += widths[size_t(i)] + 4;
            continue;
        }
        // Stops when nothing is left to give way: a caption narrower than "more" shows it alone.
        while (!visible.empty() && used + 4 + moreWidth >= width) {
            used -= widths[size_t(visible.back())] + 4;
            visible.pop_back();
        }
        moreIndex = i;
        more = true;
        break;
    }
    return visible;
}
