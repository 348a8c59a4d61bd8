/*
 * Keeps queued items in a map keyed by queue id, with a vector holding the queue order. A second
 * map leads from engine ids to queue ids, so engine events can find their item. RemoveAll clears
 * all three together.
 */
#include "QXUpDownMngr.h"

bool QXUpDownMngr::Add(const QXString& id, std::unique_ptr<QXUpDownItem> item)
{
    // A null item or an id already present is rejected before the order vector grows, which keeps
    // the vector and the map in step.
    if (!item || !m_items.emplace(id, std::move(item)).second)
        return false;
    m_order.push_back(id);
    return true;
}

QXUpDownItem* QXUpDownMngr::GetAt(size_t position) const
{
    if (position >= m_order.size())
        return nullptr;
    auto it = m_items.find(m_order[position]);
    return it == m_items.end() ? nullptr : it->second.get();
}

QXString QXUpDownMngr::GetIdAt(size_t position) const
{
    return position < m_order.size() ? m_order[position] : QXString();
}

void QXUpDownMngr::Bind(const QXString& engineId, const QXString& itemId)
{
    m_engineIds[engineId] = itemId;
}

void QXUpDownMngr::Unbind(const QXString& engineId)
{
    m_engineIds.erase(engineId);
}

QXUpDownItem* QXUpDownMngr::FindByEngineId(const QXString& engineId) const
{
    auto bound = m_engineIds.find(engineId);
    if (bound == m_engineIds.end())
        return nullptr;
    // An engine id that is still bound to an item no longer stored gives null.
    auto it = m_items.find(bound->second);
    return it == m_items.end() ? nullptr : it->second.get();
}

void QXUpDownMngr::RemoveAll()
{
    m_engineIds.clear();
    m_order.clear();
    m_items.clear();
}
