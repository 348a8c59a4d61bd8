#pragma once

#include "common/QXMap.h"
#include "common/QXString.h"

#include <QWidget>

#include <memory>
#include <vector>

class IQXToolBarListener;
class QToolButton;

// The row of image buttons above a pane's list: side 0 the local set (Upload first),
// side 1 the remote set (Download first), then New Folder, Edit Name, Delete, Up Path,
// Refresh and Copy. Buttons are 20 x 20 from x = 2 every 22 pixels; a button whose image
// is missing is left out. Each carries its caption as its accessible name and its tip.
class CQXToolBar : public QWidget {
    Q_OBJECT
public:
    struct Item {
        QToolButton* button = nullptr;
        bool hidden = false;
        int id = 0;
        int code = 0;
        QXString caption;
        QXString tip;
        QXString image;
    };
    enum { kHeight = 24 };

    CQXToolBar(int side, IQXToolBarListener* listener, QWidget* parent = nullptr);
    ~CQXToolBar() override;

    // False when the image is not found (the button is not added).
    bool AddButton(const QXString& caption, const QXString& tip, int id, int code, const QXString& image);
    void AddLocalButtons();
    void AddRemoteButtons();
    const std::vector<std::unique_ptr<Item>>& Items() const { return m_items; }
    QToolButton* ButtonById(int id) const;
    // What a click on the button with that id does (ids 2040 to 2060 are answered).
    void OnButton(int id);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void AddCommonButtons();
    void Layout();

    int m_nSide;
    IQXToolBarListener* m_pListener;
    std::vector<std::unique_ptr<Item>> m_items;
    QXMap<int, Item*> m_mapById;
};
