/*
 * Builds the multipart/form-data body for a presigned storage upload. formFields turns the
 * session's JSON fields into name/value pairs, and contentTypeField with isValidMimeType picks out
 * and vets the file's type. buildPresignedForm then writes one text part per field, followed by
 * the file part, which is streamed from a device the form owns. Every name and file name placed in
 * a Content-Disposition header goes through formDataQuoted.
 */
#include "PresignedForm.h"

#include <QHttpMultiPart>
#include <QIODevice>
#include <QNetworkRequest>
#include <QRegularExpression>

namespace velmora::core {

QByteArray formDataQuoted(const QString& value)
{
    const QByteArray utf8 = value.toUtf8();
    QByteArray out;
    out.reserve(utf8.size() + 2);
    out.append('"');
    for (const char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        // Bytes from 0x80 up pass through unchanged, so UTF-8 names keep their multibyte
        // sequences. A newline (0x0A) becomes "a", then "A", then "0A", so it is written as %0A; a
        // quote is written as %22.
        if (byte < 0x20 || byte == 0x7F || byte == '"') {
            out.append('%');
            out.append(QByteArray::number(byte, 16).toUpper().rightJustified(2, '0'));
        } else {
            out.append(c);
        }
    }
    out.append('"');
    return out;
}

bool isValidMimeType(const QString& value)
{
    static const QRegularExpression pattern(QStringLiteral(
        "^[!#$%&'*+.^_`|~0-9A-Za-z-]+/[!#$%&'*+.^_`|~0-9A-Za-z-]+(\\s*;\\s*[!#$%&'*+.^_`|~0-9A-Za-z-]+=[^;\\x00-\\x1F\\x7F]*)*$"));
    const QString trimmed = value.trimmed();
    // The pattern's \s* around ';' would match tab, CR or LF, so this loop rejects any control
    // character before the pattern is tried.
    for (const QChar c : trimmed)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            return false;
    return pattern.match(trimmed).hasMatch();
}

QString contentTypeField(const QList<FormField>& fields, bool* found)
{
    // The exact spelling is searched across all fields first, so Content-Type wins over
    // content-type wherever each appears; other capitalisations are never matched.
    for (const char* key : {"Content-Type", "content-type"})
        for (const FormField& field : fields)
            if (field.name == QLatin1String(key)) {
                if (found)
                    *found = true;
                return field.value;
            }
    if (found)
        *found = false;
    return {};
}

QList<FormField> formFields(const QJsonObject& fields)
{
    QList<FormField> out;
    for (auto it = fields.begin(); it != fields.end(); ++it)
        out.append({it.key(), it.value().toString()});
    return out;
}

QHttpMultiPart* buildPresignedForm(const QList<FormField>& fields, const QString& fileName, QIODevice* file,
                                   const QString& contentType)
{
    auto* form = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    for (const FormField& field : fields) {
        QHttpPart part;
        part.setHeader(QNetworkRequest::ContentDispositionHeader, QByteArray("form-data; name=") + formDataQuoted(field.name));
        part.setBody(field.value.toUtf8());
        form->append(part);
    }
    QHttpPart part;
    part.setHeader(QNetworkRequest::ContentDispositionHeader,
                   QByteArray("form-data; name=\"file\"; filename=") + formDataQuoted(fileName));
    // An empty type leaves the file part without a Content-Type header; the header gets the
    // trimmed text.
    if (!contentType.isEmpty())
        part.setHeader(QNetworkRequest::ContentTypeHeader, contentType.trimmed().toUtf8());
    part.setBodyDevice(file);
    // Parented to the form, the device is deleted with it and is read only while the request body
    // is being sent.
    file->setParent(form);
    form->append(part);
    return form;
}

} // namespace velmora::core
