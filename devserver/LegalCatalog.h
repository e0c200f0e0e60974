#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

namespace velmora::devserver {

// The service's current legal documents. Registration must accept every required one at the
// version listed here; bumping a version makes earlier acceptances stale.
class LegalCatalog
{
public:
    struct Document
    {
        QString slug;
        QString version;
        bool required;
    };
    static QList<Document> documents();
    static QJsonObject catalogJson();
};

} // namespace velmora::devserver
