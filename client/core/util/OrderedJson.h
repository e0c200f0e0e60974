#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QString>

#include <initializer_list>
#include <utility>

namespace velmora::core {

// QJsonObject sorts its keys; records whose wire form has a fixed key order are written with this.
// Produces compact JSON text with the members in the order given.
QByteArray orderedJsonObject(std::initializer_list<std::pair<QLatin1StringView, QJsonValue>> members);

} // namespace velmora::core
