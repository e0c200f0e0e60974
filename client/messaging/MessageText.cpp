/*
 * Turns stored message text, where mentions are "<@id>" and "<@&id>" tokens, into display pieces,
 * Qt rich text, an editable text with spans, and a one-line reply preview, and turns edited text
 * plus spans back into tokens. findMentionTokens is the one scanner all decoders share.
 * decodeForDisplay cuts the text around tokens and passes each plain stretch to linkify, which
 * splits it using findLinks, and piecesToRichText renders the result. decodeForEditing and
 * encodeMentions are inverses: the spans one returns carry the offsets the other consumes. Nothing
 * here keeps state between calls.
 */
#include "MessageText.h"

#include <QRegularExpression>
#include <QUrl>

#include <algorithm>

namespace velmora::messaging {

namespace {
// A token counts only when its ">" sits exactly this many characters after the id start.
constexpr int kIdLength = 36;
constexpr int kReplyPreviewLength = 72;

// Accepts hex digits in either case and hyphens at any position; the layout of the id is not
// checked.
bool isIdChar(QChar c)
{
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))
           || (c >= QLatin1Char('A') && c <= QLatin1Char('F')) || c == QLatin1Char('-');
}

// A missing lookup and an empty label both give the fallback, so an unknown user shows as
// "@mention" with the header's defaults.
QString labelOrFallback(const std::function<QString(const QString&)>& lookup, const QString& id, const QString& fallback)
{
    const QString label = lookup ? lookup(id) : QString();
    return label.isEmpty() ? fallback : label;
}

// Escapes first and inserts "<br/>" afterwards, so the inserted tags are not escaped themselves.
QString escaped(const QString& text)
{
    QString html = text.toHtmlEscaped();
    html.replace(QLatin1Char('\n'), QLatin1String("<br/>"));
    return html;
}
} // namespace

QList<MentionToken> findMentionTokens(const QString& stored)
{
    QList<MentionToken> tokens;
    const qsizetype size = stored.size();
    // The bound i + 2 < size keeps the read of stored.at(i + 2) inside the string.
    for (qsizetype i = 0; i + 2 < size; ++i) {
        if (stored.at(i) != QLatin1Char('<') || stored.at(i + 1) != QLatin1Char('@'))
            continue;
        const bool isRole = stored.at(i + 2) == QLatin1Char('&');
        const qsizetype idStart = i + (isRole ? 3 : 2);
        // For a user token at i, the id is at i + 2 and ">" must be at i + 38 (length 39); for a
        // role token they are at i + 3 and i + 39 (length 40).
        const qsizetype close = idStart + kIdLength;
        if (close >= size || stored.at(close) != QLatin1Char('>'))
            continue;
        bool valid = true;
        for (qsizetype k = idStart; k < close && valid; ++k)
            valid = isIdChar(stored.at(k));
        if (!valid)
            continue;
        tokens.append({isRole, stored.mid(idStart, kIdLength), int(i), int(close - i + 1)});
        // Resuming after ">" means tokens never overlap; a rejected candidate skips only its "<".
        i = close;
    }
    return tokens;
}

QString MentionDirectory::labelOf(const MentionToken& token) const
{
    return token.isRole ? labelOrFallback(roleName, token.id, roleFallback)
                        : labelOrFallback(userLabel, token.id, userFallback);
}

QList<LinkMatch> findLinks(const QString& plain)
{
    static const QRegularExpression pattern(QStringLiteral("\\bhttps?://[^\\s<]+"),
                                            QRegularExpression::CaseInsensitiveOption);
    static const QString trailing = QStringLiteral(".,!?;:");
    QList<LinkMatch> links;
    auto it = pattern.globalMatch(plain);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        QString url = match.captured(0).trimmed();
        while (!url.isEmpty() && trailing.contains(url.back()))
            url.chop(1);
        // Closing parentheses beyond the opening ones belong to the sentence around the link.
        qsizetype unmatched = url.count(QLatin1Char(')')) - url.count(QLatin1Char('('));
        while (unmatched > 0 && url.endsWith(QLatin1Char(')'))) {
            url.chop(1);
            --unmatched;
        }
        // A match rejected here is not listed, so linkify leaves it inside a Text piece.
        const QUrl parsed(url, QUrl::StrictMode);
        const QString scheme = parsed.scheme().toLower();
        if (!parsed.isValid() || parsed.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
            continue;
        // The stored start is the match start, but the URL may be shorter than the match after the
        // cuts.
        links.append({int(match.capturedStart(0)), url});
    }
    return links;
}

QList<ContentPiece> linkify(const QString& plain)
{
    QList<ContentPiece> pieces;
    int position = 0;
    // globalMatch yields links in ascending order, so position only grows.
    for (const LinkMatch& link : findLinks(plain)) {
        if (link.start > position)
            pieces.append({ContentPiece::Text, plain.mid(position, link.start - position), {}, {}});
        pieces.append({ContentPiece::Link, link.url, {}, {}});
        // Advancing by the URL length, not the match length, puts cut characters such as a
        // trailing "." or ")" into the next Text piece.
        position = link.start + int(link.url.size());
    }
    if (position < plain.size())
        pieces.append({ContentPiece::Text, plain.mid(position), {}, {}});
    return pieces;
}

QList<ContentPiece> decodeForDisplay(const QString& stored, const MentionDirectory& directory)
{
    QList<ContentPiece> pieces;
    int position = 0;
    for (const MentionToken& token : findMentionTokens(stored)) {
        if (token.start > position)
            pieces.append(linkify(stored.mid(position, token.start - position)));
        ContentPiece mention;
        mention.kind = token.isRole ? ContentPiece::RoleMention : ContentPiece::UserMention;
        mention.id = token.id;
        mention.text = QLatin1Char('@') + directory.labelOf(token);
        // Only role mentions get a colour, and only when a roleColor lookup is set.
        if (token.isRole && directory.roleColor)
            mention.color = directory.roleColor(token.id);
        pieces.append(mention);
        position = token.start + token.length;
    }
    if (position < stored.size())
        pieces.append(linkify(stored.mid(position)));
    return pieces;
}

EditableText decodeForEditing(const QString& stored, const MentionDirectory& directory)
{
    EditableText result;
    int position = 0;
    for (const MentionToken& token : findMentionTokens(stored)) {
        // Span offsets refer to result.text, not to stored: with label "Ann", stored "hi <@id>"
        // becomes "hi @Ann" with span 3..7.
        result.text += stored.mid(position, token.start - position);
        const QString label = directory.labelOf(token);
        const int start = int(result.text.size());
        result.text += QLatin1Char('@') + label;
        result.spans.append({token.id, token.isRole, label, start, int(result.text.size())});
        position = token.start + token.length;
    }
    result.text += stored.mid(position);
    return result;
}

QString encodeMentions(const QString& text, QList<MentionSpan> spans)
{
    // The sort keeps spans with equal starts in input order; the check below drops any later span
    // that starts inside an earlier one.
    std::stable_sort(spans.begin(), spans.end(), [](const MentionSpan& a, const MentionSpan& b) { return a.start < b.start; });
    QString out;
    int position = 0;
    for (const MentionSpan& span : spans) {
        if (span.start < position || span.end > text.size() || span.start < 0 || span.end < span.start)
            continue;
        // Everything between a span's start and end is replaced by the token, so edits inside a
        // mention's label are lost.
        out += text.mid(position, span.start - position);
        out += (span.isRole ? QStringLiteral("<@&") : QStringLiteral("<@")) + span.id + QLatin1Char('>');
        position = span.end;
    }
    out += text.mid(position);
    return out;
}

QString piecesToRichText(const QList<ContentPiece>& pieces, const RichTextStyle& style)
{
    // pre-wrap keeps runs of spaces that HTML would otherwise collapse.
    QString html = QStringLiteral("<span style=\"white-space:pre-wrap\">");
    for (const ContentPiece& piece : pieces) {
        switch (piece.kind) {
        case ContentPiece::Text:
            html += escaped(piece.text);
            break;
        case ContentPiece::Link:
            html += QStringLiteral("<a href=\"%1\" style=\"color:%2\">%3</a>")
                        .arg(piece.text.toHtmlEscaped(), style.linkColor, escaped(piece.text));
            break;
        case ContentPiece::UserMention:
        case ContentPiece::RoleMention: {
            const bool role = piece.kind == ContentPiece::RoleMention;
            static const QRegularExpression kHexColor(QStringLiteral("^#[0-9a-fA-F]{3,8}$"));
            // A role colour is used only when it has the "#" plus 3 to 8 hex digits form; empty or
            // any other text falls back to mentionColor.
            const QString color = role && kHexColor.match(piece.color).hasMatch()
                                      ? piece.color
                                      : style.mentionColor;
            html += QStringLiteral("<a href=\"%1:%2\" style=\"color:%3;background-color:%4;text-decoration:none\">&nbsp;%5&nbsp;</a>")
                        .arg(role ? QStringLiteral("role") : QStringLiteral("user"), piece.id, color,
                             style.mentionBackground, escaped(piece.text));
            break;
        }
        }
    }
    html += QStringLiteral("</span>");
    return html;
}

QString replyPreview(const QString& stored, const MentionDirectory& directory)
{
    QString text;
    int position = 0;
    for (const MentionToken& token : findMentionTokens(stored)) {
        text += stored.mid(position, token.start - position) + QLatin1Char('@') + directory.labelOf(token);
        position = token.start + token.length;
    }
    text += stored.mid(position);
    // simplified also turns newlines into single spaces; left cuts at 72 characters without adding
    // an ellipsis.
    return text.simplified().left(kReplyPreviewLength);
}

QString formatFileSize(qint64 bytes)
{
    // 1023 gives "1023 B", 1536 gives "1.5 KB", 1048576 gives "1.0 MB".
    if (bytes < 1024)
        return QStringLiteral("%1 B").arg(bytes);
    if (bytes < 1024 * 1024)
        return QStringLiteral("%1 KB").arg(double(bytes) / 1024.0, 0, 'f', 1);
    return QStringLiteral("%1 MB").arg(double(bytes) / (1024.0 * 1024.0), 0, 'f', 1);
}

} // namespace velmora::messaging
