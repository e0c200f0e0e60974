#pragma once

#include <QList>
#include <QString>

#include <functional>

namespace velmora::messaging {

// Stored message text refers to users as "<@id>" and to roles as "<@&id>", where the id is exactly
// 36 characters of hexadecimal digits and hyphens. Everything here is pure: the views and the edit
// box decode with it, the composer and the edit box encode with it.

struct MentionToken {
    bool isRole = false;
    QString id;
    int start = 0;  // index of "<" in the stored text
    int length = 0; // up to and including ">"
    bool operator==(const MentionToken&) const = default;
};

// The tokens of a stored text, in order.
QList<MentionToken> findMentionTokens(const QString& stored);

// Who the ids are: a null label means "not known" and the fallback text is used.
struct MentionDirectory {
    std::function<QString(const QString& userId)> userLabel;
    std::function<QString(const QString& roleId)> roleName;
    std::function<QString(const QString& roleId)> roleColor; // "#rrggbb" or empty
    QString userFallback = QStringLiteral("mention");
    QString roleFallback = QStringLiteral("role");

    QString labelOf(const MentionToken& token) const;
};

// One piece of a rendered message.
struct ContentPiece {
    enum Kind { Text, Link, UserMention, RoleMention };
    Kind kind = Text;
    QString text;  // the text shown ("@label" for mentions)
    QString id;    // mentions: the user or role id
    QString color; // role mentions: the role's colour, or empty
    bool operator==(const ContentPiece&) const = default;
};

// Plain and mention pieces, with links found in the plain pieces.
QList<ContentPiece> decodeForDisplay(const QString& stored, const MentionDirectory& directory);

// A link found in plain text: where it starts, and the trimmed URL.
struct LinkMatch {
    int start = 0;
    QString url;
    bool operator==(const LinkMatch&) const = default;
};
// Links in plain text: http or https (any letter case) at a word boundary, up to whitespace or
// "<"; trailing ".,!?;:" and then unbalanced ")" are cut off; matches that do not parse as an
// http(s) URL stay text.
QList<LinkMatch> findLinks(const QString& plain);
// Plain text split into Text and Link pieces.
QList<ContentPiece> linkify(const QString& plain);

// The editable form: each token becomes "@" + label; spans say where.
struct MentionSpan {
    QString id;
    bool isRole = false;
    QString label;
    int start = 0;
    int end = 0; // exclusive
    bool operator==(const MentionSpan&) const = default;
};
struct EditableText {
    QString text;
    QList<MentionSpan> spans;
};
EditableText decodeForEditing(const QString& stored, const MentionDirectory& directory);
// Puts the tokens back for each span in start order; spans overlapping an earlier one or running
// past the end of the text are skipped.
QString encodeMentions(const QString& text, QList<MentionSpan> spans);

// The message body as Qt rich text. Every piece of message text is escaped, so markup in a message
// is shown as the characters it is made of; line breaks and runs of spaces are kept. Links become
// anchors to their URL, mentions anchors "user:<id>" / "role:<id>" drawn as pills.
struct RichTextStyle {
    QString linkColor = QStringLiteral("#7aa2ff");
    QString mentionColor = QStringLiteral("#b9c6ff");
    QString mentionBackground = QStringLiteral("#2c3553");
};
QString piecesToRichText(const QList<ContentPiece>& pieces, const RichTextStyle& style = {});

// The one-line preview of a replied-to text: labels for tokens, whitespace runs collapsed to one
// space, trimmed, at most 72 characters.
QString replyPreview(const QString& stored, const MentionDirectory& directory);

// "{n} B" under 1024 bytes, "{x} KB" under 1024 × 1024, else "{x} MB"; one decimal for KB and MB.
QString formatFileSize(qint64 bytes);

} // namespace velmora::messaging
