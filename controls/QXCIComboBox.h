#pragma once

#include "common/QXArray.h"
#include "common/QXMap.h"
#include "controls/CQXComboPopWnd.h"
#include "controls/IQXComboPopupWndDelegate.h"
#include "controls/IQXComplexInput.h"
#include "controls/QXCIComboListItem.h"

#include <QPointer>

#include <cstdint>
#include <vector>


// The grouped session selector: keeps the groups and their items, draws the closed box
// and answers the text commands
//   "focus" true|false, "mouselbtn" down|up, "additem" value`display`group,
//   "delitem" value`group, "select" group`index (or "" to clear), "cursel" value|disp.
// Groups are listed in the order of their first item; an item without group is listed
// too (group ""). A group named "groups" or "items" is an ordinary group.
class QXCIComboBox : public IQXComplexInput, private IQXComboPopupWndDelegate {
public:
    // Row types in the popup's list document.
    static constexpr int kTypeGroup = 1;
    static constexpr int kTypeItem = 2;
    // The drop-down button's width at the right edge.
    static constexpr int kButtonWidth = 21;

    QXCIComboBox();
    ~QXCIComboBox() override;

    bool Create(QWidget* host, const QRect& rect) override;
    void Destroy() override;
    void Draw(QPainter& painter, const QRect& rect) override;
    QXString Command(const QXString& verb, const QXString& param) override;
    void SetRect(const QRect& rect) override;
    void SetChangeListener(std::function<void()> listener) override;

    // The list the popup shows:
    // {"list":[{"disp","value","type":1,"list":[{"disp","value","type":2,"select"}...]}...],
    //  "selgrp": current group, "selidx": current index}
    QXString BuildListDocument() const;

    bool IsPopupShown() const { return m_bPopupShown != 0; }
    int GetHoverState() const { return m_nHover; }
    const QXString& GetText() const { return m_strText; }
    const QXString& GetCurrentGroup() const { return m_strCurGroup; }
    int GetCurrentIndex() const { return m_nCurIdx; }
    std::vector<QXString> GetGroups() const { return m_arrGroupOrder; }
    const QRect& GetTextRect() const { return m_rcText; }
    const QRect& GetButtonRect() const { return m_rcButton; }
    // The popup window once it was first opened (a child of the host, deleted with the box).
    CQXComboPopWnd* GetPopup() const { return m_pPopup; }
    // The path the popup answers on; tests hand it replies directly.
    IQXComboPopupWndDelegate& PopupDelegate() { return *this; }

private:
    void PopupReturn(int code, const QXString& json) override;

    QXString AddItem(const QXString& param);
    QXString DelItem(const QXString& param);
    void Select(const QXString& param);
    QXString CurSel(const QXString& param) const;
    void ShowPopup(bool show);
    // Makes (group, index) current when it names an item; false changes nothing.
    bool MakeCurrent(const QXString& group, long long index);
    void ClearCurrent();
    QXCIComboListItem* CurrentItem();
    const QXCIComboListItem* CurrentItem() const;
    void Repaint();

    QPointer<QWidget> m_pHost;
    QRect m_rcWhole;
    QRect m_rcText;
    QRect m_rcButton;
    QXString m_strText;
    uint8_t m_bVisible = 1;
    uint16_t m_nHover = 0;
    uint8_t m_bPopupShown = 0;
    int32_t m_nCurIdx = -1;
    QXString m_strCurGroup;
    QXString m_strResult;
    QPointer<CQXComboPopWnd> m_pPopup;
    std::vector<QXString> m_arrGroupOrder;
    QXMap<QXString, QXArray<QXCIComboListItem>> m_mapGroups;
    std::function<void()> m_fnChanged;
};
