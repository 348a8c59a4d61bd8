/*
 * Implements the drop-down folder list. Show fills the popup with folder-iconed names, sizes it
 * and keeps it to the screen, then shows it. A choice records the row and hides the popup, Escape
 * hides it with -1, and a click outside hides it through Qt's popup handling. Every hide, whatever
 * its cause, goes through hideEvent to Finish, which hands the recorded row to the stored callback
 * once and then drops the callback.
 */
#include "CQXPopWndLst.h"

#include "common/CQXLogMng.h"
#include "controls/QXQtString.h"
#include "controls/QXResMngr.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QListWidget>
#include <QScreen>
#include <QVBoxLayout>

CQXPopWndLst::CQXPopWndLst(QWidget* owner) : QWidget(owner, Qt::Popup)
{
    setAttribute(Qt::WA_NoMouseReplay); // a click on the open arrow only closes it
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 1);
    m_pList = new QListWidget(this);
    m_pList->setAccessibleName(QStringLiteral("Sub-folders"));
    m_pList->setUniformItemSizes(true);
    layout->addWidget(m_pList);
    connect(m_pList, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) {
        m_nChosen = m_pList->row(item);
        CQXLogMng::GetInstance().LogDebug(u"Click[%d][%s]", m_nChosen, FromQString(item->text()));
        hide();
    });
    // A single click is forwarded as an activation, so the lambda above handles both mouse clicks
    // and keyboard activation.
    connect(m_pList, &QListWidget::itemClicked, m_pList, &QListWidget::itemActivated);
}

void CQXPopWndLst::Show(const QStringList& names, const QPoint& anchor, int width, std::function<void(int)> closed)
{
    // Hiding first ends any earlier showing, so its callback is answered before the new one is
    // stored.
    hide();
    m_fnClosed = std::move(closed);
    m_nChosen = -1;
    m_pList->clear();
    const QIcon folder = QXResMngr::GetInstance().GetFileIcon(u"", u"", false);
    for (const QString& name : names)
        new QListWidgetItem(folder, name, m_pList);
    // Each row is given 22 pixels plus 2 for the 1-pixel margins, and the width gets 20 more. For
    // example, 5 names at width 100 give a 120 x 112 rectangle.
    QRect place(anchor, QSize(width + 20, 22 * int(names.size()) + 2));
    const QScreen* screen = QGuiApplication::screenAt(anchor);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (screen) {
        const QRect area = screen->availableGeometry();
        // The size is cut to the screen's free area before the moves, so pulling the bottom or
        // right edge in leaves the list on screen; a list taller than the area scrolls.
        place.setWidth(std::min(place.width(), area.width()));
        place.setHeight(std::min(place.height(), area.height()));
        if (place.bottom() > area.bottom())
            place.moveBottom(area.bottom());
        if (place.right() > area.right())
            place.moveRight(area.right());
        if (place.left() < area.left())
            place.moveLeft(area.left());
    }
    setGeometry(place);
    CQXLogMng::GetInstance().LogDebug(u"rcDisp[%d, %d, %d, %d]", place.left(), place.top(), place.width(),
                                      place.height());
    show();
    m_pList->setFocus();
    if (m_pList->count() > 0)
        m_pList->setCurrentRow(0);
}

void CQXPopWndLst::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        m_nChosen = -1;
        hide();
        return;
    }
    QWidget::keyPressEvent(event);
}

void CQXPopWndLst::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    Finish(m_nChosen);
}

void CQXPopWndLst::Finish(int index)
{
    // The callback is moved out and cleared before it runs, so a second hide cannot repeat it, and
    // a Show called from inside it keeps its new callback.
    std::function<void(int)> closed = std::move(m_fnClosed);
    m_fnClosed = nullptr;
    if (closed)
        closed(index);
}
