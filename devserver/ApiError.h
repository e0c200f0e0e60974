#pragma once

#include <QJsonObject>
#include <QString>

namespace velmora::devserver {

// A refusal that ends a request: the HTTP status plus the error body every failed answer carries
// ({code, message, metadata}). Handlers throw it; the router turns it into the answer, so a handler
// never half-writes a response.
struct ApiError
{
    int status = 400;
    QString code;
    QString message;
    QJsonObject metadata;

    ApiError(int status, QString code, QString message, QJsonObject metadata = {})
        : status(status), code(std::move(code)), message(std::move(message)), metadata(std::move(metadata))
    {
    }

    QJsonObject toJson() const
    {
        return QJsonObject{{QStringLiteral("code"), code},
                           {QStringLiteral("message"), message},
                           {QStringLiteral("metadata"), metadata}};
    }

    static ApiError badRequest(const QString &code, const QString &message) { return {400, code, message}; }
    static ApiError forbidden(const QString &message = QStringLiteral("You do not have permission for this action."))
    {
        return {403, QStringLiteral("messages.operation_forbidden"), message};
    }
    static ApiError unauthenticated()
    {
        return {401, QStringLiteral("auth.authentication_required"), QStringLiteral("You need to sign in to continue.")};
    }
    static ApiError serverNotFound()
    {
        return {404, QStringLiteral("moderation.server_not_found"), QStringLiteral("Server not found.")};
    }
    static ApiError invalidRequest(const QString &message)
    {
        return {400, QStringLiteral("messages.request_invalid"), message};
    }
    static ApiError internal()
    {
        return {500, QStringLiteral("server.internal_error"), QStringLiteral("The service failed to handle the request.")};
    }
};

} // namespace velmora::devserver
