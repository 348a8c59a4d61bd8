#pragma once

#include "common/QXString.h"

#include <QWidget>

class CQXComboPopupContent;
class IQXComboPopupWndDelegate;

// The drop-down list window of the grouped selector: a popup under its host, as wide as
// the host, kept on the screen, scrolling when the rows do not fit. A choice goes back
// to the delegate as code 1; closing without a choice (Escape, a click elsewhere) as
// code 0.
class CQXComboPopWnd : public QWidget {
    Q_OBJECT
public:
    // At most this many rows are shown at once; more scroll.
    static constexpr int kMaxVisibleRows = 15;

    CQXComboPopWnd(QWidget* owner, IQXComboPopupWndDelegate* delegate);
    ~CQXComboPopWnd() override;

    // The list document of QXCIComboBox::BuildListDocument; false when it is malformed.
    bool SetList(const QXString& json);
    // Places the popup under (or, without room, above) the owner and shows it.
    void ShowUnder(QWidget* owner);
    // Hides the popup on the box's request: the delegate is not told.
    void HidePopup();

    CQXComboPopupContent* Content() const { return m_pContent; }

protected:
    void hideEvent(QHideEvent* event) override;

private:
    void Choose(const QXString& group, int index);

    IQXComboPopupWndDelegate* m_pDelegate;
    CQXComboPopupContent* m_pContent;
    bool m_bQuiet = false;
};
