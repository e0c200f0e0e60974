#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace velmora::devserver {

// A multipart/form-data body (RFC 7578) split into its parts. Parts reference copies of the
// body bytes; a malformed body (header lines not ending in CRLF, a disposition that is not exactly
// `form-data` with unique parameters) yields isValid() == false rather than a partial result.
// Names are taken as sent: browsers percent-encode '"', CR and LF in them.
class MultipartForm
{
public:
    struct Part
    {
        QString name;
        QString fileName;
        QByteArray contentType;
        QByteArray data;
        bool isFile = false;
    };

    static MultipartForm parse(const QByteArray &contentTypeHeader, const QByteArray &body);

    bool isValid() const { return m_valid; }
    const QList<Part> &parts() const { return m_parts; }
    const Part *part(const QString &name) const; // the first part of that name
    int count(const QString &name) const;

private:
    static MultipartForm read(const QByteArray &contentTypeHeader, const QByteArray &body);

    bool m_valid = false;
    QList<Part> m_parts;
};

} // namespace velmora::devserver
