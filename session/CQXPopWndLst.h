#pragma once

#include <QStringList>
#include <QWidget>

#include <functional>

class QListWidget;

// The sub-folder list that drops down from a caption bar's arrow: a popup that closes on
// a choice, on Escape and on a click outside, and reports the chosen row (-1 for none)
// once. It keeps to the screen and scrolls when the names do not fit.
class CQXPopWndLst : public QWidget {
    Q_OBJECT
public:
    explicit CQXPopWndLst(QWidget* owner);

    // Shows the names below `anchor` (global coordinates of the arrow's bottom left).
    void Show(const QStringList& names, const QPoint& anchor, int width, std::function<void(int index)> closed);
    QListWidget* List() const { return m_pList; }

protected:
    void hideEvent(QHideEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void Finish(int index);

    QListWidget* m_pList;
    std::function<void(int)> m_fnClosed;
    int m_nChosen = -1;
};
