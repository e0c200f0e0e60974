#pragma once

#include <QHash>
#include <QString>

#include <optional>

namespace velmora::core {

// Values that survive a soft reload of the client but not a restart of the process (the voice room
// to rejoin). The host owns it and hands the same instance to each new client context.
class SessionStorage {
public:
    std::optional<QString> getItem(const QString& key) const
    {
        const auto it = m_items.constFind(key);
        return it == m_items.constEnd() ? std::nullopt : std::optional(*it);
    }
    void setItem(const QString& key, const QString& value) { m_items.insert(key, value); }
    void removeItem(const QString& key) { m_items.remove(key); }

private:
    QHash<QString, QString> m_items;
};

} // namespace velmora::core
