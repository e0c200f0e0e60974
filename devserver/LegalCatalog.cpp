/*
 * Holds one fixed table of legal documents and builds both views of it from that table.
 * `documents()` gives the slug, version and required flag that registration checks acceptances
 * against. `catalogJson()` renders the full display form for clients. Both list the documents in
 * table order.
 */
#include "LegalCatalog.h"

#include <QJsonArray>

namespace velmora::devserver {

namespace {
// One row per document. Each document carries exactly one section, with one paragraph and one
// bullet.
struct Text
{
    const char *slug;
    const char *version;
    bool required;
    const char *eyebrow;
    const char *title;
    const char *summary;
    const char *updatedAt;
    const char *sectionTitle;
    const char *paragraph;
    const char *bullet;
};

// There are three entries. Two of them (terms and privacy) are required for registration and one
// is not. Each `updatedAt` repeats its version date as an ISO timestamp.
const Text kDocuments[] = {
    {"terms-of-service", "2025-01-15", true, "Agreement", "Terms of Service",
     "The rules for using Velmora servers, channels and voice rooms.", "2025-01-15T00:00:00.000Z",
     "Using the service", "You are responsible for what you post and for keeping your account secure.",
     "Do not share content you do not have the right to share."},
    {"privacy-policy", "2025-01-15", true, "Privacy", "Privacy Policy",
     "Which data Velmora keeps about your account and messages, and why.", "2025-01-15T00:00:00.000Z",
     "What we store", "We store your account details, your messages and the files you upload.",
     "You can ask for a copy of your data at any time."},
    {"community-guidelines", "2024-11-01", false, "Community", "Community Guidelines",
     "How we expect members to treat each other.", "2024-11-01T00:00:00.000Z", "Be kind",
     "Harassment and hate speech are not allowed.", "Moderators may remove content that breaks these rules."},
};
} // namespace

QList<LegalCatalog::Document> LegalCatalog::documents()
{
    QList<Document> list;
    // Slug and version are plain ASCII identifiers, so Latin-1 conversion is enough for them.
    for (const Text &text : kDocuments)
        list.append(Document{QString::fromLatin1(text.slug), QString::fromLatin1(text.version), text.required});
    return list;
}

QJsonObject LegalCatalog::catalogJson()
{
    QJsonArray documents;
    for (const Text &text : kDocuments) {
        // Display texts are read as UTF-8 and identifiers as Latin-1. The single section becomes a
        // one-element "sections" array holding one-element "paragraphs" and "bullets" arrays.
        documents.append(QJsonObject{
            {QStringLiteral("slug"), QString::fromLatin1(text.slug)},
            {QStringLiteral("version"), QString::fromLatin1(text.version)},
            {QStringLiteral("requiredForRegistration"), text.required},
            {QStringLiteral("eyebrow"), QString::fromUtf8(text.eyebrow)},
            {QStringLiteral("title"), QString::fromUtf8(text.title)},
            {QStringLiteral("summary"), QString::fromUtf8(text.summary)},
            {QStringLiteral("updatedAt"), QString::fromLatin1(text.updatedAt)},
            {QStringLiteral("sections"),
             QJsonArray{QJsonObject{{QStringLiteral("title"), QString::fromUtf8(text.sectionTitle)},
                                    {QStringLiteral("paragraphs"), QJsonArray{QString::fromUtf8(text.paragraph)}},
                                    {QStringLiteral("bullets"), QJsonArray{QString::fromUtf8(text.bullet)}}}}}});
    }
    // The list is wrapped in an object under "documents" rather than returned as a bare array.
    return QJsonObject{{QStringLiteral("documents"), documents}};
}

} // namespace velmora::devserver
