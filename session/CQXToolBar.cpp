/*
 * Builds a pane's button row. AddButton loads the image, creates an auto-raised tool button and
 * records an Item that m_items owns and m_mapById indexes by id. The side's own set adds its first
 * button, then the common set appends six more and lays the row out. A click reaches OnButton by
 * id, which looks the item up and passes its code to the listener.
 */
#include "CQXToolBar.h"

#include "IQXToolBarListener.h"

#include "common/CQXLogMng.h"
#include "controls/QXQtString.h"
#include "controls/QXResMngr.h"

#include <QPainter>
#include <QToolButton>

CQXToolBar::CQXToolBar(int side, IQXToolBarListener* listener, QWidget* parent)
    : QWidget(parent), m_nSide(side), m_pListener(listener)
{
    setFixedHeight(kHeight);
    setAttribute(Qt::WA_AlwaysShowToolTips);
    setAccessibleName(side == 0 ? QStringLiteral("Local tools") : QStringLiteral("Remote tools"));
}

CQXToolBar::~CQXToolBar() = default;

bool CQXToolBar::AddButton(const QXString& caption, const QXString& tip, int id, int code, const QXString& image)
{
    const QPixmap pixmap = QXResMngr::GetInstance().GetPixmap(image);
    // A missing image returns before anything is created, so that button has no Item and takes no
    // place in the layout.
    if (pixmap.isNull())
        return false;
    auto item = std::make_unique<Item>();
    item->id = id;
    item->code = code;
    item->caption = caption;
    item->tip = tip;
    item->image = image;
    auto* button = new QToolButton(this);
    button->setIcon(QIcon(pixmap));
    button->setIconSize(QSize(16, 16));
    button->setAutoRaise(true);
    button->setText(ToQString(caption));
    button->setToolTip(ToQString(tip));
    button->setAccessibleName(ToQString(caption));
    button->setAccessibleDescription(ToQString(tip));
    button->setFocusPolicy(Qt::TabFocus);
    button->setObjectName(ToQString(caption));
    // The lambda captures only the id, and OnButton finds the item again through the map.
    connect(button, &QToolButton::clicked, this, [this, id] { OnButton(id); });
    item->button = button;
    // Upload and Download share id 2040, but each bar adds only one of them, so every id maps to a
    // single item.
    m_mapById[id] = item.get();
    m_items.push_back(std::move(item));
    return true;
}

void CQXToolBar::AddLocalButtons()
{
    AddButton(u"Upload", u"Upload Local File To SFTP Session", 2040, 1, u"ToolUpload.png");
    AddCommonButtons();
}

void CQXToolBar::AddRemoteButtons()
{
    AddButton(u"Download", u"DownLoad Remote File To Local Directory", 2040, 2, u"ToolDownload.png");
    AddCommonButtons();
}

void CQXToolBar::AddCommonButtons()
{
    AddButton(u"New Folder", u"Make New Folder", 2041, 3, u"ToolNewFolder.png");
    AddButton(u"Edit Name", u"Edit Folder/File Name", 2042, 4, u"ToolEditFile.png");
    AddButton(u"Delete", u"Delete File/Folder", 2043, 5, u"ToolDelete.png");
    AddButton(u"Up Path", u"Travers Up Path", 2044, 6, u"ToolUpPath.png");
    AddButton(u"Refresh", u"Refresh Current Path", 2045, 7, u"ToolRefresh.png");
    AddButton(u"Copy", u"Copy Select File/Folder", 2046, 8, u"ToolCopy.png");
    // Layout runs once all buttons exist, and again on each resize.
    Layout();
}

QToolButton* CQXToolBar::ButtonById(int id) const
{
    auto it = m_mapById.find(id);
    return it == m_mapById.end() ? nullptr : it->second->button;
}

void CQXToolBar::OnButton(int id)
{
    // Ids outside 2040..2060 are ignored even when they are in the map.
    if (id < 2040 || id > 2060)
        return;
    auto it = m_mapById.find(id);
    if (it == m_mapById.end())
        return;
    CQXLogMng::GetInstance().LogDebug(u"ToolBtnClicked (%s)", it->second->caption);
    if (m_pListener)
        m_pListener->OnToolCommand(it->second->code);
}

void CQXToolBar::Layout()
{
    // Visible buttons are packed from x = 2 in 22-pixel steps, so the third visible one sits at x
    // = 46; hidden items take no space.
    int x = 2;
    for (const auto& item : m_items) {
        if (item->hidden)
            continue;
        item->button->setGeometry(x, 2, 20, 20);
        x += 22;
    }
}

void CQXToolBar::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    Layout();
}

void CQXToolBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The whole bar is filled with the resource manager's colour 3, and the buttons draw over it.
    painter.fillRect(rect(), QXResMngr::GetInstance().GetQColor(3));
}
