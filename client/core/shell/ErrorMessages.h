#pragma once

#include <QJsonObject>
#include <QString>

namespace velmora::core {

class ApiError;
class Localization;

inline const QString kUnexpectedErrorKey = QStringLiteral("errors.common.unexpected");

// The one rule that turns any failure into a text for the user:
// 1. the service's error body, when the failure carries one;
// 2. its `code` looked up as "errors.api.<code>" (current language, then Turkish), with `metadata` as
//    the parameters (numbers stay numbers, everything else becomes text);
// 3. else, when the service could not be reached at all, the network text;
// 4. else the caller's fallback key with the caller's parameters.
// `error` is null for failures that are not service errors (they take the fallback).
QString resolveErrorMessage(const Localization& i18n, const ApiError* error,
                            const QString& fallbackKey = kUnexpectedErrorKey, const QJsonObject& params = {});

} // namespace velmora::core
