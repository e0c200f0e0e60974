// Stored message text: mention tokens, links and the rich text built from them. The edit form
// goes back to exactly the stored text, and the rich text holds no markup but the tags it builds
// itself, whatever the message contains.

#include "FuzzSupport.h"
#include "MessageText.h"

#include <cstdint>

using namespace velmora::messaging;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString stored = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    MentionDirectory directory;
    // Known users get a label with markup in it; everything else takes the fallback.
    directory.userLabel = [](const QString& id) { return id.startsWith(u'a') ? QStringLiteral("<b>\"x\"</b>") : QString(); };
    directory.roleName = [](const QString& id) { return id.startsWith(u'b') ? QStringLiteral("mods & <i>") : QString(); };
    directory.roleColor = [](const QString& id) { return id.endsWith(u'0') ? QStringLiteral("#ff0000\" onclick=\"x") : QStringLiteral("#12ab34"); };

    const QList<MentionToken> tokens = findMentionTokens(stored);
    int previousEnd = 0;
    for (const MentionToken& token : tokens) {
        FUZZ_CHECK(token.start >= previousEnd && token.length > 0 && token.start + token.length <= stored.size());
        FUZZ_CHECK(stored.at(token.start) == u'<' && stored.at(token.start + token.length - 1) == u'>');
        previousEnd = token.start + token.length;
    }

    const EditableText editable = decodeForEditing(stored, directory);
    FUZZ_CHECK(encodeMentions(editable.text, editable.spans) == stored);

    const QList<ContentPiece> pieces = decodeForDisplay(stored, directory);
    qsizetype anchors = 0;
    for (const ContentPiece& piece : pieces)
        anchors += piece.kind != ContentPiece::Text;
    const QString html = piecesToRichText(pieces);
    // The outer span, one anchor per link or mention and the line breaks: any other "<" or quote
    // came from the text.
    FUZZ_CHECK(html.count(u'<') == 2 + 2 * anchors + html.count(QLatin1String("<br/>")));
    FUZZ_CHECK(html.count(u'"') == 2 + 4 * anchors);

    for (const LinkMatch& link : findLinks(stored)) {
        FUZZ_CHECK(link.start >= 0 && link.start < stored.size());
        FUZZ_CHECK(link.url.startsWith(QLatin1String("http"), Qt::CaseInsensitive));
        FUZZ_CHECK(!link.url.contains(u'<') && !link.url.contains(u' '));
    }
    FUZZ_CHECK(replyPreview(stored, directory).size() <= 72);
    return 0;
}
