/*
 * Turns a failure into a localized text. A translated service error code wins, with its metadata
 * turned into parameters. An error with no code but no response gives the network text. Anything
 * else gives the caller's fallback.
 */
#include "shell/ErrorMessages.h"

#include "api/ApiError.h"
#include "i18n/Localization.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace velmora::core {

QString resolveErrorMessage(const Localization& i18n, const ApiError* error, const QString& fallbackKey,
                            const QJsonObject& params)
{
    if (error) {
        const QString code = error->code();
        if (!code.isEmpty()) {
            const QString key = QStringLiteral("errors.api.") + code;
            // A code whose key is found in neither the current language nor "tr" falls through to
            // the fallback key, never to the network text.
            if (i18n.contains(i18n.language(), key) || i18n.contains(QStringLiteral("tr"), key)) {
                QJsonObject metadata;
                const QJsonObject raw = error->metadata();
                for (auto it = raw.begin(); it != raw.end(); ++it) {
                    const QJsonValue value = it.value();
                    // Numbers stay numbers. True and false become "true" and "false", and null
                    // becomes "null". Arrays and objects become compact JSON, so [1, 2] turns into
                    // "[1,2]".
                    if (value.isDouble())
                        metadata.insert(it.key(), value);
                    else if (value.isString())
                        metadata.insert(it.key(), value.toString());
                    else if (value.isBool())
                        metadata.insert(it.key(), value.toBool() ? QStringLiteral("true") : QStringLiteral("false"));
                    else if (value.isNull())
                        metadata.insert(it.key(), QStringLiteral("null"));
                    else if (value.isArray())
                        metadata.insert(it.key(), QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact)));
                    else
                        metadata.insert(it.key(), QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact)));
                }
                return i18n.translate(key, metadata);
            }
        } else if (error->noResponse()) {
            return i18n.translate(QStringLiteral("errors.common.network"));
        }
    }
    // The caller's parameters are used only on this fallback path.
    return i18n.translate(fallbackKey, params);
}

} // namespace velmora::core
