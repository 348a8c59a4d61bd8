/*
 * Implements the grouped selector behind IQXComplexInput. Items live in per-group arrays in
 * m_mapGroups, and m_arrGroupOrder keeps the order in which groups first appeared. The current
 * item is named by the pair m_strCurGroup and m_nCurIdx. The owner drives the box through Command
 * verbs, and a left-button press followed by a release toggles the popup. ShowPopup serializes the
 * groups with BuildListDocument for CQXComboPopWnd, which answers through PopupReturn; a valid
 * choice becomes current through MakeCurrent and fires the change listener. MakeCurrent and
 * ClearCurrent move each item's m_bSelected flag together with the current pair.
 */
#include "controls/QXCIComboBox.h"

#include "common/CQXLogMng.h"
#include "controls/QXQtString.h"
#include "controls/QXResMngr.h"

#include <QPainter>
#include <QWidget>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace {

// Fields separated by "`", kept exactly (no trimming: names may hold blanks).
QXArray<QXString> splitFields(const QXString& text)
{
    // An empty text gives one empty field and "a``b" gives "a", "", "b".
    QXArray<QXString> fields;
    size_t start = 0;
    for (;;) {
        const long pos = text.Find(u'`', start);
        if (pos < 0) {
            fields.push_back(text.Mid(start));
            return fields;
        }
        fields.push_back(text.Mid(start, static_cast<size_t>(pos) - start));
        start = static_cast<size_t>(pos) + 1;
    }
}

// A non-negative decimal position; false for anything else (signs, blanks, overflow).
bool parseIndex(const QXString& text, long long& index)
{
    // At most nine digits keeps the value below 10^9, so the loop cannot overflow and the result
    // fits m_nCurIdx's int32_t.
    if (text.IsEmpty() || text.GetLength() > 9)
        return false;
    long long v = 0;
    for (char16_t c : text.Str()) {
        if (c < u'0' || c > u'9')
            return false;
        v = v * 10 + (c - u'0');
    }
    index = v;
    return true;
}

void writeString(rapidjson::Writer<rapidjson::StringBuffer>& w, const QXString& text)
{
    const std::string utf8 = text.ToUtf8();
    w.String(utf8.c_str(), static_cast<rapidjson::SizeType>(utf8.size()));
}

QXString jsonString(const rapidjson::Value& v)
{
    return QXString::FromUtf8(std::string_view(v.GetString(), v.GetStringLength()));
}

} // namespace

QXCIComboBox::QXCIComboBox() = default;

QXCIComboBox::~QXCIComboBox()
{
    Destroy();
}

bool QXCIComboBox::Create(QWidget* host, const QRect& rect)
{
    m_pHost = host;
    SetRect(rect);
    return true;
}

void QXCIComboBox::Destroy()
{
    // The destructor calls this again; by then the popup pointer is null and the delete does
    // nothing.
    delete m_pPopup.data();
    m_pPopup = nullptr;
    m_bPopupShown = 0;
}

void QXCIComboBox::SetRect(const QRect& rect)
{
    m_rcWhole = rect;
    const int x = rect.x(), y = rect.y(), w = rect.width(), h = rect.height();
    // The text area runs from 2 pixels in up to the button, and the button is kButtonWidth - 1
    // wide, so 1 pixel is left at the right; both keep 1 pixel free at the top and bottom. max(0,
    // …) keeps sizes non-negative for rectangles smaller than the button.
    m_rcText = QRect(x + 2, y + 1, std::max(0, w - kButtonWidth - 2), std::max(0, h - 2));
    m_rcButton = QRect(x + std::max(0, w - kButtonWidth), y + 1, kButtonWidth - 1, std::max(0, h - 2));
}

void QXCIComboBox::SetChangeListener(std::function<void()> listener)
{
    m_fnChanged = std::move(listener);
}

void QXCIComboBox::Draw(QPainter& painter, const QRect& rect)
{
    if (!m_bVisible)
        return;
    QXResMngr& res = QXResMngr::GetInstance();
    // Before SetRect has given a valid rectangle, the painted rectangle is used.
    const QRect whole = m_rcWhole.isValid() ? m_rcWhole : rect;
    painter.fillRect(whole, res.GetQColor(21));
    // The inner fill changes as soon as m_nHover leaves 0, through focus or a press.
    painter.fillRect(whole.adjusted(1, 1, -1, -1), res.GetQColor(m_nHover == 0 ? 20 : 24));

    // Asked for at each paint: the cache may be rebuilt while the box lives.
    const QImage& arrow = res.GetImage(u"DirDown.png");
    if (!arrow.isNull()) {
        const QSizeF size = arrow.deviceIndependentSize();
        const QPointF at(m_rcButton.x() + (m_rcButton.width() - size.width()) / 2.0,
                         m_rcButton.y() + (m_rcButton.height() - size.height()) / 2.0);
        painter.drawImage(QRectF(at, size), arrow);
    }

    QFont font = m_pHost ? m_pHost->font() : painter.font();
    font.setWeight(QFont::Bold);
    painter.setFont(font);
    painter.setPen(res.GetQColor(22));
    const QRect textRect = m_rcText.adjusted(3, 0, 0, 0);
    const QString text = painter.fontMetrics().elidedText(ToQString(m_strText), Qt::ElideRight, textRect.width());
    painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);

    if (m_pHost && m_pHost->hasFocus()) {
        painter.setPen(QPen(m_pHost->palette().color(QPalette::Highlight), 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(whole.adjusted(1, 1, -2, -2));
    }
}

QXString QXCIComboBox::Command(const QXString& verb, const QXString& param)
{
    // Verbs without an answer, and unknown verbs, return empty text.
    m_strResult = QXString();
    if (verb == QXString(u"focus")) {
        const bool on = param == QXString(u"true");
        // A focus loss while the popup is shown leaves m_nHover unchanged; PopupReturn resets it
        // later.
        if (on || !m_bPopupShown)
            m_nHover = on ? 1 : 0;
    } else if (verb == QXString(u"mouselbtn")) {
        // State 2 records a press on the box, so only a release after such a press toggles the
        // popup.
        if (param == QXString(u"down")) {
            m_nHover = 2;
        } else if (m_nHover == 2) {
            m_nHover = 1;
            ShowPopup(!m_bPopupShown);
        }
    } else if (verb == QXString(u"additem")) {
        m_strResult = AddItem(param);
    } else if (verb == QXString(u"delitem")) {
        m_strResult = DelItem(param);
    } else if (verb == QXString(u"select")) {
        Select(param);
    } else if (verb == QXString(u"cursel")) {
        m_strResult = CurSel(param);
    }
    return m_strResult;
}

QXString QXCIComboBox::AddItem(const QXString& param)
{
    const QXArray<QXString> fields = splitFields(param);
    // Value, display and group are required; "v`a`b`g" gives value "v", display "a`b" and group
    // "g".
    if (fields.size() < 3)
        return u"false";
    // value`display`group: a display text holding "`" keeps its middle fields.
    QXCIComboListItem item;
    item.m_strValue = fields.front();
    for (size_t i = 1; i + 1 < fields.size(); ++i) {
        if (i > 1)
            item.m_strDisp += u'`';
        item.m_strDisp += fields[i];
    }
    const QXString& group = fields.back();
    auto it = m_mapGroups.find(group);
    if (it == m_mapGroups.end()) {
        // A group seen for the first time goes to the end of the display order.
        m_arrGroupOrder.push_back(group);
        it = m_mapGroups.emplace(group, QXArray<QXCIComboListItem>()).first;
    }
    it->second.push_back(std::move(item));
    return u"true";
}

QXString QXCIComboBox::DelItem(const QXString& param)
{
    const QXArray<QXString> fields = splitFields(param);
    // Only the first field (value) and the last field (group) are used; any middle fields are
    // ignored.
    if (fields.size() < 2)
        return u"false";
    const QXString& value = fields.front();
    const QXString& group = fields.back();
    const auto it = m_mapGroups.find(group);
    if (it == m_mapGroups.end())
        return u"false";
    auto& items = it->second;
    for (size_t pos = 0; pos < items.size(); ++pos) {
        if (!(items[pos].m_strValue == value))
            continue;
        // The current position must keep naming the same item, or none.
        if (group == m_strCurGroup && m_nCurIdx >= 0) {
            if (static_cast<int32_t>(pos) == m_nCurIdx)
                ClearCurrent();
            else if (static_cast<int32_t>(pos) < m_nCurIdx)
                --m_nCurIdx;
        }
        items.erase(items.begin() + static_cast<long>(pos));
        // An emptied group leaves both the map and the order, so the popup shows no empty headers.
        if (items.empty()) {
            m_mapGroups.erase(it);
            std::erase(m_arrGroupOrder, group);
        }
        // This repaints because the shown text may have been cleared.
        Repaint();
        return u"true";
    }
    return u"false";
}

void QXCIComboBox::Select(const QXString& param)
{
    if (param.IsEmpty()) {
        ClearCurrent();
    } else {
        // The last "`" splits off the index, so a group name may itself hold "`": "a`b`3" means
        // group "a`b", position 3. A malformed index or an unknown group leaves the current item
        // unchanged.
        const long sep = param.ReverseFind(u'`');
        long long index = -1;
        if (sep >= 0 && parseIndex(param.Mid(static_cast<size_t>(sep) + 1), index))
            MakeCurrent(param.Left(static_cast<size_t>(sep)), index);
    }
    Repaint();
}

QXString QXCIComboBox::CurSel(const QXString& param) const
{
    const QXCIComboListItem* item = CurrentItem();
    if (!item)
        return QXString();
    // Empty text comes back when nothing is current or the param is neither "value" nor "disp".
    if (param == QXString(u"value"))
        return item->m_strValue;
    if (param == QXString(u"disp"))
        return item->m_strDisp;
    return QXString();
}

bool QXCIComboBox::MakeCurrent(const QXString& group, long long index)
{
    const auto it = m_mapGroups.find(group);
    // Bad requests are rejected before any state changes, so the old current item stays.
    if (it == m_mapGroups.end() || index < 0 || index >= static_cast<long long>(it->second.size()))
        return false;
    if (QXCIComboListItem* old = CurrentItem())
        old->m_bSelected = 0;
    m_strCurGroup = group;
    m_nCurIdx = static_cast<int32_t>(index);
    QXCIComboListItem& item = it->second[static_cast<size_t>(index)];
    item.m_bSelected = 1;
    m_strText = item.m_strDisp;
    return true;
}

void QXCIComboBox::ClearCurrent()
{
    if (QXCIComboListItem* old = CurrentItem())
        old->m_bSelected = 0;
    m_nCurIdx = -1;
    m_strText = QXString();
}

QXCIComboListItem* QXCIComboBox::CurrentItem()
{
    // The non-const overload reuses the const lookup; the cast is on an object that is itself
    // non-const.
    return const_cast<QXCIComboListItem*>(std::as_const(*this).CurrentItem());
}

const QXCIComboListItem* QXCIComboBox::CurrentItem() const
{
    if (m_nCurIdx < 0)
        return nullptr;
    const auto it = m_mapGroups.find(m_strCurGroup);
    // A pair that no longer names an item yields null rather than a stale reference.
    if (it == m_mapGroups.end() || static_cast<size_t>(m_nCurIdx) >= it->second.size())
        return nullptr;
    return &it->second[static_cast<size_t>(m_nCurIdx)];
}

QXString QXCIComboBox::BuildListDocument() const
{
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
    w.StartObject();
    w.Key("list");
    w.StartArray();
    for (const QXString& group : m_arrGroupOrder) {
        const auto it = m_mapGroups.find(group);
        // Groups listed in the order but absent from the map are skipped.
        if (it == m_mapGroups.end())
            continue;
        w.StartObject();
        w.Key("disp");
        writeString(w, group);
        w.Key("value");
        writeString(w, group);
        w.Key("type");
        w.Int(kTypeGroup);
        w.Key("list");
        w.StartArray();
        for (const QXCIComboListItem& item : it->second) {
            w.StartObject();
            w.Key("disp");
            writeString(w, item.m_strDisp);
            w.Key("value");
            writeString(w, item.m_strValue);
            w.Key("type");
            w.Int(kTypeItem);
            w.Key("select");
            w.Int(item.m_bSelected ? 1 : 0);
            w.EndObject();
        }
        w.EndArray();
        w.EndObject();
    }
    w.EndArray();
    w.Key("selgrp");
    writeString(w, m_strCurGroup);
    w.Key("selidx");
    w.Int(m_nCurIdx);
    w.EndObject();
    return QXString::FromUtf8(std::string_view(buffer.GetString(), buffer.GetSize()));
}

void QXCIComboBox::ShowPopup(bool show)
{
    CQXLogMng::GetInstance().LogDebug(u"doShowSubDirLst [%s]", show ? u"true" : u"false");
    // The flag is cleared first, and HidePopup does not call back, so no PopupReturn follows this
    // hide.
    if (!show) {
        m_bPopupShown = 0;
        if (m_pPopup)
            m_pPopup->HidePopup();
        return;
    }
    if (!m_pHost)
        return;
    // The popup is created on first use, with the host as parent, and reused after that.
    if (!m_pPopup)
        m_pPopup = new CQXComboPopWnd(m_pHost, this);
    // The list is rebuilt at each opening so it shows the current items and selection.
    m_pPopup->SetList(BuildListDocument());
    m_bPopupShown = 1;
    m_pPopup->ShowUnder(m_pHost);
}

void QXCIComboBox::PopupReturn(int code, const QXString& json)
{
    // Any answer, a choice or a close, ends the popup state and resets the hover look.
    m_bPopupShown = 0;
    m_nHover = 0;
    if (code == kChosen) {
        rapidjson::Document doc;
        const std::string text = json.ToUtf8();
        doc.Parse(text.c_str(), text.size());
        // selidx is read as a 64-bit value; MakeCurrent then range-checks it against the group.
        if (doc.HasParseError() || !doc.IsObject() || !doc.HasMember("selgrp") || !doc["selgrp"].IsString()
            || !doc.HasMember("selidx") || !doc["selidx"].IsInt64()) {
            CQXLogMng::GetInstance().LogDebug(u"Group Return Json Read Failed");
        } else {
            const QXString group = jsonString(doc["selgrp"]);
            const long long index = doc["selidx"].GetInt64();
            // The listener fires only when MakeCurrent succeeds, including when the same item is
            // chosen again.
            if (MakeCurrent(group, index)) {
                if (m_fnChanged)
                    m_fnChanged();
            } else {
                CQXLogMng::GetInstance().LogDebug(u"Group Return No Such Item[%s][%lld]", group, index);
            }
        }
    }
    Repaint();
}

void QXCIComboBox::Repaint()
{
    if (m_pHost)
        m_pHost->update();
}
