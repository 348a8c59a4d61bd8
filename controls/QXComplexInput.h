#pragma once

#include "common/QXString.h"

#include <QWidget>

#include <memory>

class IQXComplexInput;
class QXCIComboBox;

// The host window of a complex input (today the grouped session selector): it builds a
// QXCIComboBox, forwards painting, hover, mouse buttons and the opening keys to it, and
// passes the owner's text commands through.
// Keyboard: Alt+Down, F4 or Space opens the list; in the list the arrow keys move, Enter
// or Space chooses, Escape closes.
class QXComplexInput : public QWidget {
    Q_OBJECT
public:
    explicit QXComplexInput(QWidget* parent = nullptr);
    ~QXComplexInput() override;

    IQXComplexInput* GetInput() const;
    QXCIComboBox* GetComboBox() const { return m_pCombo; }
    QXString Command(const QXString& verb, const QXString& param);
    // Opens the list as Alt+Down does (nothing when it is open).
    void OpenList();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    // The user chose an item in the list.
    void selectionChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void Changed();
    void AnnounceValue();

    std::unique_ptr<IQXComplexInput> m_pInput;
    QXCIComboBox* m_pCombo = nullptr;
};
