#pragma once

#include <QString>
#include <QWidget>

// The 22-pixel strip along the top of a session window: its fixed line at the left and
// the connection's state at the right.
class CSFrmToolBar : public QWidget {
    Q_OBJECT
public:
    enum { kHeight = 22 };

    explicit CSFrmToolBar(QWidget* parent = nullptr);

    void SetStateText(const QString& text);
    const QString& StateText() const { return m_sState; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_sState;
};
