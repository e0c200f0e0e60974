/*
 * Filters a start's arguments down to its velmora: links and keeps their order.
 */
#include "SingleInstance.h"

#include <QUrl>

namespace velmora::host {

QStringList SingleInstance::linksIn(const QStringList& arguments)
{
    QStringList links;
    for (const QString& argument : arguments) {
        // Strict parsing rejects malformed text. Paths and flags fail the scheme test. A matching
        // argument is kept exactly as it was passed.
        const QUrl url(argument, QUrl::StrictMode);
        if (url.isValid() && url.scheme().compare(QLatin1String("velmora"), Qt::CaseInsensitive) == 0)
            links.append(argument);
    }
    return links;
}

} // namespace velmora::host
