#include "util/OrderedJson.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace velmora::core {

namespace {
// QJsonDocument cannot serialise a bare scalar, so wrap it in an array and strip the brackets.
QByteArray compactValue(const QJsonValue& value)
{
    const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return wrapped.mid(1, wrapped.size() - 2);
}
} // namespace

QByteArray orderedJsonObject(std::initializer_list<std::pair<QLatin1StringView, QJsonValue>> members)
{
    QByteArray out = "{";
    bool first = true;
    for (const auto& [key, value] : members) {
        if (!first)
            out += ',';
        first = false;
        out += compactValue(QString(key));
        out += ':';
        out += compactValue(value);
    }
    out += '}';
    return out;
}

} // namespace velmora::core
