#pragma once

#include "QXTransferProgress.h"

#include <QWidget>

class QPushButton;

// The progress overlay of a transfer batch: a frameless child of the session window,
// centred on it and raised above the panes (a child works wherever top-level positions
// are ignored). It never takes the focus; its only input is Cancel. Texts and bar in the
// colour table's colours 6 to 10.
class QXPopWndUpDown : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 400;
    static constexpr int kHeight = 160;

    explicit QXPopWndUpDown(QWidget* window);

    // Shows the overlay with these texts (centred on the window), or updates it.
    void ShowProgress(const QXTransferProgress& progress);
    void HideProgress();
    const QXTransferProgress& Progress() const { return m_progress; }
    QPushButton* CancelButton() const { return m_pCancel; }
    // Where the overlay goes in a window of that size: centred, never above or left of it.
    static QPoint PlaceIn(const QSize& window);

signals:
    void cancelRequested();

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Place();

    QXTransferProgress m_progress;
    QPushButton* m_pCancel;
};
