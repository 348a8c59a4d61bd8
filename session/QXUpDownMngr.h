#pragma once

#include "QXUpDownItem.h"

#include "common/QXString.h"

#include <map>
#include <memory>
#include <vector>

// The queue of one session window's transfers: items by queue id in queue order (the
// position is the transfer's number in its batch), and the engine ids of the items handed
// to the engine and not yet ended.
class QXUpDownMngr {
public:
    virtual ~QXUpDownMngr() = default;

    // False, and the item is not stored, when the id is already queued.
    bool Add(const QXString& id, std::unique_ptr<QXUpDownItem> item);
    size_t GetCount() const { return m_order.size(); }
    // Null or the empty text past the end.
    QXUpDownItem* GetAt(size_t position) const;
    QXString GetIdAt(size_t position) const;

    void Bind(const QXString& engineId, const QXString& itemId);
    void Unbind(const QXString& engineId);
    QXUpDownItem* FindByEngineId(const QXString& engineId) const;

    void RemoveAll();

private:
    std::map<QXString, std::unique_ptr<QXUpDownItem>> m_items;
    std::vector<QXString> m_order;
    std::map<QXString, QXString> m_engineIds;
};
