#pragma once

#include <QException>
#include <QJsonObject>
#include <QString>

namespace velmora::core {

// A failed service request: the HTTP status and the service's error body ({code, message,
// metadata}), or "no response" when the service could not be reached at all.
class ApiError : public QException {
public:
    ApiError(int status, QJsonObject body, bool noResponse, QString transportMessage = {})
        : m_status(status)
        , m_body(std::move(body))
        , m_noResponse(noResponse)
        , m_transportMessage(std::move(transportMessage))
    {
    }

    static ApiError unreachable(const QString& transportMessage) { return ApiError(0, {}, true, transportMessage); }

    int status() const { return m_status; }
    const QJsonObject& body() const { return m_body; }
    bool noResponse() const { return m_noResponse; }
    QString code() const { return m_body.value(QLatin1String("code")).toString(); }
    QString message() const { return m_body.value(QLatin1String("message")).toString(); }
    QJsonObject metadata() const { return m_body.value(QLatin1String("metadata")).toObject(); }
    const QString& transportMessage() const { return m_transportMessage; }

    void raise() const override { throw *this; }
    ApiError* clone() const override { return new ApiError(*this); }
    const char* what() const noexcept override { return "velmora service request failed"; }

private:
    int m_status;
    QJsonObject m_body;
    bool m_noResponse;
    QString m_transportMessage;
};

} // namespace velmora::core
