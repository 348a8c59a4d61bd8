/*
 * Draws the transfer overlay: four text rows and a progress bar at fixed positions, with a Cancel
 * button whose click is forwarded as cancelRequested. The overlay watches its window's resize
 * events and re-centres itself. ShowProgress keeps a copy of the texts, places and raises the
 * overlay if it is hidden, and repaints. paintEvent draws everything from that copy.
 */
#include "QXPopWndUpDown.h"

#include "controls/QXQtString.h"
#include "controls/QXResMngr.h"

#include <QEvent>
#include <QPainter>
#include <QPushButton>

namespace {

// Rows, 5 pixels in from both sides: title, count, base, destination, then the bar with
// Cancel beside it.
constexpr int kSide = 5;
// Rows are 20 pixels high with a 5-pixel gap, so they start at 5, 30, 55 and 80, and the bar
// starts at 105.
const QRect kTitle(kSide, 5, QXPopWndUpDown::kWidth - 2 * kSide, 20);
const QRect kCount(kSide, 30, QXPopWndUpDown::kWidth - 2 * kSide, 20);
const QRect kBase(kSide, 55, QXPopWndUpDown::kWidth - 2 * kSide, 20);
const QRect kDest(kSide, 80, QXPopWndUpDown::kWidth - 2 * kSide, 20);
constexpr int kButtonWidth = 80;
// The bar is 400 - 15 - 80 = 305 pixels wide, which leaves a 5-pixel gap before the button at x =
// 315.
const QRect kBar(kSide, 105, QXPopWndUpDown::kWidth - 3 * kSide - kButtonWidth, 30);
const QRect kButton(QXPopWndUpDown::kWidth - kSide - kButtonWidth, 105, kButtonWidth, 30);

} // namespace

QXPopWndUpDown::QXPopWndUpDown(QWidget* window) : QWidget(window)
{
    setObjectName(QStringLiteral("TransferProgress"));
    setAccessibleName(QStringLiteral("Transfer progress"));
    setFocusPolicy(Qt::NoFocus);
    // Together with the NoFocus policies, showing the overlay leaves the active window and focus
    // where they are.
    setAttribute(Qt::WA_ShowWithoutActivating);
    resize(kWidth, kHeight);
    m_pCancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_pCancel->setObjectName(QStringLiteral("TransferCancel"));
    m_pCancel->setAccessibleName(QStringLiteral("Cancel the transfers"));
    m_pCancel->setToolTip(QStringLiteral("Stop the running transfer and drop the rest of the batch"));
    // A click must not pull the focus out of the pane the user works in.
    m_pCancel->setFocusPolicy(Qt::NoFocus);
    m_pCancel->setGeometry(kButton);
    connect(m_pCancel, &QPushButton::clicked, this, &QXPopWndUpDown::cancelRequested);
    // Resizes of the window reach eventFilter, which keeps the overlay centred.
    window->installEventFilter(this);
    hide();
}

QPoint QXPopWndUpDown::PlaceIn(const QSize& window)
{
    // A 1000x600 window gives (300, 220); a 300x100 window would give (-50, -30), which is clamped
    // to (0, 0).
    return QPoint(std::max(0, window.width() / 2 - kWidth / 2), std::max(0, window.height() / 2 - kHeight / 2));
}

void QXPopWndUpDown::Place()
{
    if (parentWidget())
        move(PlaceIn(parentWidget()->size()));
}

void QXPopWndUpDown::ShowProgress(const QXTransferProgress& progress)
{
    m_progress = progress;
    setAccessibleDescription(ToQString(progress.countLine + u"\n" + progress.baseLine + u"\n" + progress.destLine + u"\n" +
                                       progress.percentText));
    // The overlay is placed only when it appears; while it is shown, eventFilter handles resizes.
    if (isHidden()) {
        Place();
        raise();
        show();
    }
    update();
}

void QXPopWndUpDown::HideProgress()
{
    hide();
}

bool QXPopWndUpDown::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        Place();
    // The resize is passed on, not consumed, so the window still handles it.
    return QWidget::eventFilter(watched, event);
}

void QXPopWndUpDown::paintEvent(QPaintEvent*)
{
    const QXResMngr& res = QXResMngr::GetInstance();
    QPainter painter(this);
    painter.fillRect(rect(), res.GetQColor(6));
    painter.fillRect(rect().adjusted(1, 1, -1, -1), res.GetQColor(7));
    painter.setPen(res.GetQColor(8));

    QFont bold = font();
    bold.setWeight(QFont::Bold);
    QFont normal = font();
    normal.setWeight(QFont::Normal);
    const int flags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine;
    painter.setFont(bold);
    // The title and count are cut at the end, while the two paths are cut in the middle so that
    // both of their ends stay visible.
    painter.drawText(kTitle, flags, QFontMetrics(bold).elidedText(ToQString(m_progress.title), Qt::ElideRight, kTitle.width()));
    painter.setFont(normal);
    const QFontMetrics metrics(normal);
    painter.drawText(kCount, flags, metrics.elidedText(ToQString(m_progress.countLine), Qt::ElideRight, kCount.width()));
    painter.drawText(kBase, flags, metrics.elidedText(ToQString(m_progress.baseLine), Qt::ElideMiddle, kBase.width()));
    painter.drawText(kDest, flags, metrics.elidedText(ToQString(m_progress.destLine), Qt::ElideMiddle, kDest.width()));

    painter.fillRect(kBar, res.GetQColor(6));
    const QRect inner = kBar.adjusted(1, 1, -1, -1);
    // The ratio is clamped so the fill stays inside the bar: with 0.5 it covers 151 of the 303
    // inner pixels.
    const double ratio = std::clamp(m_progress.ratio, 0.0, 1.0);
    painter.fillRect(QRect(inner.topLeft(), QSize(static_cast<int>(inner.width() * ratio), inner.height())),
                     res.GetQColor(9));
    painter.setPen(res.GetQColor(10));
    painter.drawText(kBar, Qt::AlignCenter | Qt::TextSingleLine, ToQString(m_progress.percentText));
}
