#include "MultipartForm.h"

#include <optional>

namespace velmora::devserver {

namespace {

bool isTokenChar(char c)
{
    static const QByteArray separators = "()<>@,;:\\\"/[]?={} \t";
    return c > 0x20 && c < 0x7F && !separators.contains(c);
}

// The parameters of a Content-Disposition value: `form-data` followed by `; key=value` pairs, each
// value a token or a quoted string. The quoted string ends at the next '"' (browsers percent-encode
// quotes and line breaks inside names instead of escaping them), so a ';' or "filename=" inside a
// quoted name is part of the name. Nothing when the value does not have this shape or a parameter
// appears twice.
std::optional<QList<QPair<QByteArray, QByteArray>>> dispositionParameters(const QByteArray &value)
{
    qsizetype i = 0;
    auto skipSpace = [&] {
        while (i < value.size() && (value[i] == ' ' || value[i] == '\t'))
            ++i;
    };
    auto token = [&] {
        const qsizetype start = i;
        while (i < value.size() && isTokenChar(value[i]))
            ++i;
        return value.mid(start, i - start);
    };
    skipSpace();
    if (token().toLower() != "form-data")
        return std::nullopt;
    QList<QPair<QByteArray, QByteArray>> parameters;
    for (;;) {
        skipSpace();
        if (i == value.size())
            return parameters;
        if (value[i] != ';')
            return std::nullopt;
        ++i;
        skipSpace();
        const QByteArray key = token().toLower();
        skipSpace();
        if (key.isEmpty() || i == value.size() || value[i] != '=')
            return std::nullopt;
        ++i;
        skipSpace();
        QByteArray parameter;
        if (i < value.size() && value[i] == '"') {
            const qsizetype end = value.indexOf('"', i + 1);
            if (end < 0)
                return std::nullopt;
            parameter = value.mid(i + 1, end - i - 1);
            i = end + 1;
        } else {
            parameter = token();
            if (parameter.isEmpty())
                return std::nullopt;
        }
        for (const auto &seen : parameters)
            if (seen.first == key)
                return std::nullopt;
        parameters.append({key, parameter});
    }
}

} // namespace

const MultipartForm::Part *MultipartForm::part(const QString &name) const
{
    for (const Part &p : m_parts)
        if (p.name == name)
            return &p;
    return nullptr;
}

int MultipartForm::count(const QString &name) const
{
    int n = 0;
    for (const Part &p : m_parts)
        n += p.name == name ? 1 : 0;
    return n;
}

MultipartForm MultipartForm::parse(const QByteArray &contentTypeHeader, const QByteArray &body)
{
    MultipartForm form = read(contentTypeHeader, body);
    if (!form.m_valid)
        form.m_parts.clear(); // the parts before the fault are not a form either
    return form;
}

MultipartForm MultipartForm::read(const QByteArray &contentTypeHeader, const QByteArray &body)
{
    MultipartForm form;
    if (!contentTypeHeader.trimmed().toLower().startsWith("multipart/form-data"))
        return form;
    QByteArray boundary;
    for (QByteArray piece : contentTypeHeader.split(';')) {
        piece = piece.trimmed();
        if (piece.toLower().startsWith("boundary=")) {
            boundary = piece.mid(9).trimmed();
            if (boundary.size() >= 2 && boundary.startsWith('"') && boundary.endsWith('"'))
                boundary = boundary.mid(1, boundary.size() - 2);
        }
    }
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
        bool disposition = false;
        // Header lines end with CRLF exactly; a bare CR or LF, a folded line or a line without a
        // colon means the part's headers were tampered with, and the whole form is refused.
        const QByteArray block = body.mid(position, headersEnd - position);
        for (qsizetype start = 0; start <= block.size();) {
            qsizetype end = block.indexOf("\r\n", start);
            if (end < 0)
                end = block.size();
            const QByteArray header = block.mid(start, end - start);
            start = end + 2;
            if (header.contains('\r') || header.contains('\n') || header.isEmpty() || header.startsWith(' ')
                || header.startsWith('\t'))
                return form;
            const qsizetype colon = header.indexOf(':');
            if (colon <= 0)
                return form;
            const QByteArray key = header.left(colon).trimmed().toLower();
            const QByteArray value = header.mid(colon + 1).trimmed();
            if (key == "content-disposition") {
                const auto parameters = dispositionParameters(value);
                if (disposition || !parameters)
                    return form;
                disposition = true;
                for (const auto &[name, parameter] : *parameters) {
                    if (name == "name") {
                        part.name = QString::fromUtf8(parameter);
                    } else if (name == "filename") {
                        part.isFile = true;
                        part.fileName = QString::fromUtf8(parameter);
                    }
                }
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
