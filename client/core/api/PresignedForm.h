#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

class QHttpMultiPart;
class QIODevice;

namespace velmora::core {

// The multipart/form-data body of a presigned upload, shared by the desktop host and the client's
// own upload path so both send the same bytes.

// A Content-Disposition parameter value as browsers write it: in double quotes, with '"', CR, LF
// and the other control characters percent-encoded. A field name or file name can therefore
// neither end the quoted string nor start a header line of its own.
QByteArray formDataQuoted(const QString& value);

// A type that may go into a part's Content-Type header: type "/" subtype (RFC 2045 tokens) with
// optional parameters, and no control characters anywhere.
bool isValidMimeType(const QString& value);

struct FormField {
    QString name;
    QString value;
};

// The file's content type among the fields: `Content-Type`, else `content-type`; empty when
// neither is there (`found` tells an empty value from a missing one).
QString contentTypeField(const QList<FormField>& fields, bool* found = nullptr);
QList<FormField> formFields(const QJsonObject& fields);

// Every field in order, then the part `file` read from `file` as the request is sent (never held
// whole in memory). The form takes ownership of the device; `contentType` empty means none.
QHttpMultiPart* buildPresignedForm(const QList<FormField>& fields, const QString& fileName, QIODevice* file,
                                   const QString& contentType);

} // namespace velmora::core
