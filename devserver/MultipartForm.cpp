#include "MultipartForm.h"

namespace velmora::devserver {

namespace {
QByteArray parameter(const QByteArray &header, const QByteArray &name)
{
    for (QByteArray piece : header.split(';')) {
        piece = piece.trimmed();
        if (!piece.toLower().startsWith(name + '='))
            continue;
        QByteArray value = piece.mid(name.size() + 1).trimmed();
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
            value = value.mid(1, value.size() - 2);
        return value;
    }
    return {};
}
} // namespace

const MultipartForm::Part *MultipartForm::part(const QString &name) const
{
    for (const Part &p : m_parts)
        if (p.name == name)
            return &p;
    return nullptr;
}

MultipartForm MultipartForm::parse(const QByteArray &contentTypeHeader, const QByteArray &body)
{
    MultipartForm form;
    if (!contentTypeHeader.trimmed().toLower().startsWith("multipart/form-data"))
        return form;
    const QByteArray boundary = parameter(contentTypeHeader, "boundary");
    if (boundary.isEmpty() || boundary.size() > 200)
        return form;
    const QByteArray delimiter = "--" + boundary;
    qsizetype position = body.indexOf(delimiter);
    if (position < 0)
        return form;
    for (;;) {
        position += delimiter.size();
        if (body.mid(position, 2) == "--") {
            form.m_valid = true; // closing delimiter
            return form;
        }
        if (body.mid(position, 2) != "\r\n")
            return form;
        position += 2;
        const qsizetype headersEnd = body.indexOf("\r\n\r\n", position);
        if (headersEnd < 0)
            return form;
        const qsizetype next = body.indexOf("\r\n" + delimiter, headersEnd + 4);
        if (next < 0)
            return form;
        Part part;
        for (const QByteArray &line : body.mid(position, headersEnd - position).split('\n')) {
            const QByteArray header = line.trimmed();
            const qsizetype colon = header.indexOf(':');
            if (colon < 0)
                continue;
            const QByteArray key = header.left(colon).trimmed().toLower();
            const QByteArray value = header.mid(colon + 1).trimmed();
            if (key == "content-disposition") {
                part.name = QString::fromUtf8(parameter(value, "name"));
                const QByteArray fileName = parameter(value, "filename");
                part.isFile = value.contains("filename=");
                part.fileName = QString::fromUtf8(fileName);
            } else if (key == "content-type") {
                part.contentType = value;
            }
        }
        if (part.name.isEmpty())
            return form;
        part.data = body.mid(headersEnd + 4, next - headersEnd - 4);
        form.m_parts.append(part);
        position = next + 2;
    }
}

} // namespace velmora::devserver
