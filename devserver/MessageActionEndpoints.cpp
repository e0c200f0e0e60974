/*
 * Serves the authenticated routes for acting on existing messages: listing pins, full-text search,
 * pinning and unpinning, reporting, and link previews. Each channel route first goes through
 * `MessageEndpoints::requireChannel` with the permissions it needs. Changes to pins are then
 * pushed to viewers with `MessageEndpoints::publishMessageUpdated`. Search turns the query into a
 * quoted-prefix full-text expression and pages newest first with a `limit + 1` probe. A link
 * preview is answered later: `resolvePreview` hands back a deferred response, `fetchLoopbackPage`
 * reads at most `kMaxPageBytes` of a loopback page under one deadline, and `previewFromHtml` pulls
 * the meta data out of it.
 */
#include "MessageActionEndpoints.h"

#include "ApiError.h"
#include "Database.h"
#include "MessageEndpoints.h"
#include "Records.h"

#include <QHostAddress>
#include <QLoggingCategory>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTimer>
#include <QUrl>

Q_LOGGING_CATEGORY(lcMessageActions, "velmora.devserver.messageactions")

namespace velmora::devserver {

namespace {
// The length is counted in UTF-16 code units of the trimmed reason.
constexpr int kMaxReasonLength = 500;

ApiError messageNotFound()
{
    return ApiError(404, QStringLiteral("messages.message_not_found"), QStringLiteral("Message not found."));
}

bool isLoopbackHost(const QString &host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

// The character references pages use in titles and descriptions.
QString decodeEntities(const QString &text)
{
    // Decimal and hex numeric references plus six named ones are recognised. Any other `&name;` is
    // left in the text as written.
    static const QRegularExpression reference(QStringLiteral("&(#[0-9]+|#[xX][0-9a-fA-F]+|amp|lt|gt|quot|apos|nbsp);"));
    QString out;
    qsizetype position = 0;
    for (auto it = reference.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        // The plain text between the previous match and this one is copied unchanged.
        out += text.mid(position, m.capturedStart(0) - position);
        const QString name = m.captured(1);
        if (name.startsWith(QLatin1Char('#'))) {
            const bool hex = name.size() > 1 && (name.at(1) == QLatin1Char('x') || name.at(1) == QLatin1Char('X'));
            bool ok = false;
            // For example "&#x41;" parses 41 as hex to 65 and yields "A". A reference that is
            // zero, above 0x10FFFF or too large to parse is dropped with no output.
            const uint code = hex ? name.mid(2).toUInt(&ok, 16) : name.mid(1).toUInt(&ok, 10);
            if (ok && code > 0 && code <= 0x10FFFF)
                out += QString::fromUcs4(reinterpret_cast<const char32_t *>(&code), 1);
        } else {
            static const QHash<QString, QString> named{{"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"}, {"nbsp", " "}};
            out += named.value(name);
        }
        position = m.capturedEnd(0);
    }
    out += text.mid(position);
    // `simplified()` trims the result and collapses whitespace runs, so the multi-line titles
    // pages often have become one line.
    return out.simplified();
}
} // namespace

MessageActionEndpoints::MessageActionEndpoints(Services &services) : m_services(services)
{
    // Pages on this machine only: no proxy may stand in between.
    m_network.setProxy(QNetworkProxy::NoProxy);
}

void MessageActionEndpoints::registerRoutes(HttpRouter &router)
{
    using A = HttpRouter::Access;
    // Every route here needs an authenticated caller. Each one dispatches to a member function
    // through a pointer-to-member captured with `this`.
    auto on = [&](const char *method, const char *path, HttpResponse (MessageActionEndpoints::*handler)(HttpRequest &)) {
        router.add(method, QString::fromLatin1(path), A::Authenticated, [this, handler](HttpRequest &r) { return (this->*handler)(r); });
    };
    on("GET", "/channels/{channelId}/pins", &MessageActionEndpoints::pins);
    on("GET", "/channels/{channelId}/messages/search", &MessageActionEndpoints::search);
    on("PUT", "/channels/{channelId}/messages/{messageId}/pin", &MessageActionEndpoints::pin);
    on("DELETE", "/channels/{channelId}/messages/{messageId}/pin", &MessageActionEndpoints::unpin);
    on("POST", "/channels/{channelId}/messages/{messageId}/report", &MessageActionEndpoints::report);
    on("POST", "/link-previews/resolve", &MessageActionEndpoints::resolvePreview);
}

HttpResponse MessageActionEndpoints::pins(HttpRequest &request)
{
    const QString channelId = request.param(QStringLiteral("channelId"));
    MessageEndpoints::requireChannel(m_services, channelId, request.userId,
                                     {QStringLiteral("ViewChannel"), QStringLiteral("ReadMessageHistory")});
    // Only pinned, non-deleted messages are listed. The most recently pinned comes first, and
    // `seq` breaks ties between equal pin times.
    const auto rows = m_services.db->select(
        QStringLiteral("SELECT %1 FROM messages m JOIN users u ON u.id = m.author_id WHERE m.channel_id = ? AND m.is_deleted = 0 "
                       "AND m.pinned_at IS NOT NULL ORDER BY m.pinned_at DESC, m.seq DESC")
            .arg(Records::messageColumns()),
        {channelId});
    return HttpResponse::json(m_services.records->messages(rows, request.userId));
}

// The query is split on runs of whitespace, punctuation and symbols, and each word becomes a
// quoted prefix term. For example "hello, world" becomes "hello"* "world"*, and the terms are
// joined by spaces so that all of them must match.
QString MessageActionEndpoints::searchExpression(const QString &query)
{
    // Each word of the query must start a word of the message, in any order; the words are
    // quoted so nothing in them is read as search syntax.
    QStringList terms;
    for (const QString &word : query.split(QRegularExpression(QStringLiteral("[\\s\\p{P}\\p{S}]+")), Qt::SkipEmptyParts))
        terms.append(QLatin1Char('"') + QString(word).replace(QLatin1Char('"'), QStringLiteral("\"\"")) + QStringLiteral("\"*"));
    return terms.join(QLatin1Char(' '));
}

HttpResponse MessageActionEndpoints::search(HttpRequest &request)
{
    const QString channelId = request.param(QStringLiteral("channelId"));
    MessageEndpoints::requireChannel(m_services, channelId, request.userId,
                                     {QStringLiteral("ViewChannel"), QStringLiteral("ReadMessageHistory")});
    const QString query = request.query.queryItemValue(QStringLiteral("q"), QUrl::FullyDecoded).trimmed();
    const QString expression = searchExpression(query);
    // The length is measured on the trimmed query, before splitting. "a b" (3 characters) passes
    // and searches two one-letter prefixes, while "!!!" also has 3 characters but produces no
    // terms and is refused.
    if (query.size() < kMinSearchLength || expression.isEmpty())
        throw ApiError::badRequest(QStringLiteral("messages.search_query_too_short"), QStringLiteral("Enter a longer search query."));
    int limit = kSearchPageSize;
    if (request.query.hasQueryItem(QStringLiteral("limit"))) {
        bool ok = false;
        limit = request.query.queryItemValue(QStringLiteral("limit")).toInt(&ok);
        // An empty value ("limit=") fails `toInt` and is refused, just like a value outside
        // 1..100.
        if (!ok || limit < 1 || limit > 100)
            throw ApiError::invalidRequest(QStringLiteral("limit must be a number from 1 to 100."));
    }
    // The index leads (CROSS JOIN keeps it the outer loop) and is walked newest first, so a page
    // stops after its last hit; led by the channel's messages instead, a rare word would be
    // matched against every message of the channel.
    QString sql = QStringLiteral("SELECT %1 FROM messages_fts f CROSS JOIN messages m ON m.seq = f.rowid JOIN users u ON u.id = m.author_id "
                                 "WHERE messages_fts MATCH ? AND m.channel_id = ? AND m.is_deleted = 0")
                      .arg(Records::messageColumns());
    QVariantList values{expression, channelId};
    const QString authorId = request.query.queryItemValue(QStringLiteral("authorId"));
    if (!authorId.isEmpty()) {
        sql += QStringLiteral(" AND m.author_id = ?");
        values.append(authorId);
    }
    const QString beforeId = request.query.queryItemValue(QStringLiteral("beforeMessageId"));
    if (!beforeId.isEmpty()) {
        // The cursor message may be deleted, because there is no `is_deleted` filter here. It must
        // belong to this channel, though, or the request gets 404.
        const QVariant seq = m_services.db->scalar(QStringLiteral("SELECT seq FROM messages WHERE id = ? AND channel_id = ?"), {beforeId, channelId});
        if (!seq.isValid())
            throw messageNotFound();
        // The index's rowid is the message's `seq`, as the join shows, so comparing rowids keeps
        // only hits older than the cursor.
        sql += QStringLiteral(" AND f.rowid < ?");
        values.append(seq);
    }
    sql += QStringLiteral(" ORDER BY f.rowid DESC LIMIT ?");
    // One row beyond the page is fetched only to learn whether another page exists. That extra row
    // is dropped again before rendering.
    values.append(limit + 1);
    auto rows = m_services.db->select(sql, values);
    const bool more = rows.size() > limit;
    if (more)
        rows.removeLast();
    const QJsonArray messages = m_services.records->messages(rows, request.userId);
    return HttpResponse::json(QJsonObject{
        {QStringLiteral("messages"), messages},
        {QStringLiteral("beforeMessageId"), more ? messages.last().toObject().value(QStringLiteral("id")) : QJsonValue(QJsonValue::Null)}});
}

HttpResponse MessageActionEndpoints::pin(HttpRequest &request) { return setPinned(request, true); }

HttpResponse MessageActionEndpoints::unpin(HttpRequest &request) { return setPinned(request, false); }

// Pinning and unpinning both need ManageMessages besides ViewChannel. The message must be
// non-deleted and in this channel. Unpinning a message that is not pinned still succeeds and still
// publishes an update.
HttpResponse MessageActionEndpoints::setPinned(HttpRequest &request, bool pinned)
{
    const QString channelId = request.param(QStringLiteral("channelId"));
    const QString messageId = request.param(QStringLiteral("messageId"));
    const auto channel = MessageEndpoints::requireChannel(m_services, channelId, request.userId,
                                                          {QStringLiteral("ViewChannel"), QStringLiteral("ManageMessages")});
    if (!m_services.db->scalar(QStringLiteral("SELECT 1 FROM messages WHERE id = ? AND channel_id = ? AND is_deleted = 0"),
                               {messageId, channelId}).isValid())
        throw messageNotFound();
    // Pinning a pinned message keeps its first pin time.
    if (pinned)
        m_services.db->execute(QStringLiteral("UPDATE messages SET pinned_at = COALESCE(pinned_at, ?) WHERE id = ?"),
                               {Records::nowIso(), messageId});
    else
        m_services.db->execute(QStringLiteral("UPDATE messages SET pinned_at = NULL WHERE id = ?"), {messageId});
    // The update is published after the write, so each viewer receives the message with its new
    // pin state.
    MessageEndpoints::publishMessageUpdated(m_services, channel, messageId);
    return HttpResponse::json(m_services.records->message(messageId, request.userId));
}

HttpResponse MessageActionEndpoints::report(HttpRequest &request)
{
    const QString channelId = request.param(QStringLiteral("channelId"));
    const QString messageId = request.param(QStringLiteral("messageId"));
    MessageEndpoints::requireChannel(m_services, channelId, request.userId, {QStringLiteral("ViewChannel")});
    // The message must be non-deleted and in this channel. Its author is read so that people
    // cannot report their own messages.
    const QSqlRecord row = m_services.db->selectOne(
        QStringLiteral("SELECT author_id FROM messages WHERE id = ? AND channel_id = ? AND is_deleted = 0"), {messageId, channelId});
    if (row.isEmpty())
        throw messageNotFound();
    if (row.value(0).toString() == request.userId)
        throw ApiError(403, QStringLiteral("messages.self_report_forbidden"), QStringLiteral("You cannot report your own message."));
    const QJsonValue reasonValue = request.jsonBody().value(QStringLiteral("reason"));
    // The reason may be absent, null or a string. Absent and null both become an empty reason.
    if (!reasonValue.isUndefined() && !reasonValue.isNull() && !reasonValue.isString())
        throw ApiError::badRequest(QStringLiteral("messages.request_invalid"), QStringLiteral("reason must be a string or null."));
    const QString reason = reasonValue.toString().trimmed();
    if (reason.size() > kMaxReasonLength)
        throw ApiError::badRequest(QStringLiteral("messages.report_reason_too_long"),
                                   QStringLiteral("The report reason must be 500 characters or fewer."));
    // Each reporter may report a message only once. A second report gets 409.
    if (m_services.db->scalar(QStringLiteral("SELECT 1 FROM message_reports WHERE message_id = ? AND reporter_id = ?"),
                              {messageId, request.userId}).isValid())
        throw ApiError(409, QStringLiteral("messages.report_already_exists"), QStringLiteral("You have already reported this message."));
    m_services.db->execute(
        QStringLiteral("INSERT INTO message_reports (message_id, reporter_id, reason, created_at) VALUES (?, ?, ?, ?)"),
        {messageId, request.userId, reason.isEmpty() ? QVariant(QMetaType::fromType<QString>()) : QVariant(reason), Records::nowIso()});
    return HttpResponse::noContent();
}

QJsonObject MessageActionEndpoints::previewFromHtml(const QByteArray &html, const QUrl &pageUrl)
{
    const QString page = QString::fromUtf8(html);
    QHash<QString, QString> meta;
    static const QRegularExpression metaTag(QStringLiteral("<meta\\b[^>]*>"), QRegularExpression::CaseInsensitiveOption);
    // Only attribute values in double or single quotes are read; unquoted values are ignored. For
    // `<meta property="og:title" content='X'>` this gives the key og:title and the content X.
    static const QRegularExpression attribute(QStringLiteral("([a-zA-Z:-]+)\\s*=\\s*(\"([^\"]*)\"|'([^']*)')"));
    for (auto tags = metaTag.globalMatch(page); tags.hasNext();) {
        const QString tag = tags.next().captured(0);
        QString key;
        QString content;
        for (auto attrs = attribute.globalMatch(tag); attrs.hasNext();) {
            const QRegularExpressionMatch a = attrs.next();
            const QString name = a.captured(1).toLower();
            // Group 3 is null when the single-quoted alternative matched. In that case the value
            // comes from group 4.
            const QString value = a.captured(3).isNull() ? a.captured(4) : a.captured(3);
            if (name == QLatin1String("property") || name == QLatin1String("name"))
                key = value.toLower();
            else if (name == QLatin1String("content"))
                content = value;
        }
        // The first tag with a given key wins, and keys are lowercased. A tag with no property or
        // name attribute is ignored.
        if (!key.isEmpty() && !meta.contains(key))
            meta.insert(key, decodeEntities(content));
    }
    static const QRegularExpression titleTag(QStringLiteral("<title[^>]*>(.*?)</title>"),
                                             QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    // og:title is preferred. Otherwise the text of the first `<title>` element is used,
    // entity-decoded.
    const QString title = meta.value(QStringLiteral("og:title"), decodeEntities(titleTag.match(page).captured(1)));
    const QString description = meta.value(QStringLiteral("og:description"), meta.value(QStringLiteral("description")));
    const QString image = meta.value(QStringLiteral("og:image"));
    // Empty strings go out as JSON null, so a field a page lacks reads as null rather than "".
    auto nullable = [](const QString &value) { return value.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(value); };
    return {{QStringLiteral("url"), pageUrl.toString()},
            {QStringLiteral("siteName"), nullable(meta.value(QStringLiteral("og:site_name")))},
            {QStringLiteral("title"), nullable(title)},
            {QStringLiteral("description"), nullable(description)},
            {QStringLiteral("imageUrl"), nullable(image.isEmpty() ? QString() : pageUrl.resolved(QUrl(image)).toString())}};
}

HttpResponse MessageActionEndpoints::resolvePreview(HttpRequest &request)
{
    // In strict mode, malformed URLs are invalid. https is refused as well, because only plain
    // http is accepted.
    const QUrl url(request.jsonBody().value(QStringLiteral("url")).toString(), QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("http"))
        throw ApiError::badRequest(QStringLiteral("messages.request_invalid"), QStringLiteral("The link preview needs an http url."));
    // This service runs on a developer's machine: it never reaches out beyond it.
    if (!isLoopbackHost(url.host()))
        throw ApiError::badRequest(QStringLiteral("messages.request_invalid"),
                                   QStringLiteral("Link previews are only made for pages on this machine."));
    // The answer waits for the page while the service goes on serving: the page may be the
    // service's own, or slow.
    auto deferred = std::make_shared<DeferredResponse>();
    // The callback holds the deferred response through a shared pointer. That keeps it alive until
    // the fetch ends, whichever way it ends.
    fetchLoopbackPage(url, [deferred, url](std::optional<QByteArray> body) {
        if (!body) {
            qCInfo(lcMessageActions) << "link preview: no page at" << url.toString(QUrl::RemoveQuery);
            const ApiError error(404, QStringLiteral("messages.request_invalid"), QStringLiteral("The page could not be read."));
            // A page that could not be fetched is answered with status 404 and the error's JSON
            // body.
            deferred->finish(HttpResponse::json(error.toJson(), error.status));
            return;
        }
        deferred->finish(HttpResponse::json(previewFromHtml(*body, url)));
    });
    return HttpResponse::later(deferred);
}

void MessageActionEndpoints::fetchLoopbackPage(const QUrl &url, std::function<void(std::optional<QByteArray>)> done)
{
    QNetworkRequest request(url);
    // A redirect could lead off this machine: it is not followed, and the page counts as missing.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // The network is always asked, never a cache, so the preview reflects the page as it is now.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setRawHeader("Accept", "text/html");
    request.setHeader(QNetworkRequest::UserAgentHeader, QByteArrayLiteral("velmora-devserver"));
    QNetworkReply *reply = m_network.get(request);
    // This caps how much the reply buffers ahead of the reads below.
    reply->setReadBufferSize(kMaxPageBytes);

    struct State
    {
        QByteArray body;
        bool full = false;
    };
    // The state is shared by the readyRead and finished handlers. It collects the body and records
    // whether the cap was reached.
    auto state = std::make_shared<State>();
    // One deadline for the whole page, so a page that trickles cannot hold a preview open.
    auto *deadline = new QTimer(reply);
    deadline->setSingleShot(true);
    QObject::connect(deadline, &QTimer::timeout, reply, [reply] { reply->abort(); });
    deadline->start(m_services.config.linkPreviewTimeoutMs);
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, state] {
        if (state->full)
            return;
        // Only what still fits is read. With 500 KiB already collected, at most 12 KiB more is
        // taken.
        state->body += reply->read(kMaxPageBytes - state->body.size());
        if (state->body.size() >= kMaxPageBytes) {
            state->full = true;
            reply->abort(); // finished() follows with what was read
        }
    });
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, state, done = std::move(done)] {
        // `deleteLater` defers destruction until control returns to the event loop, so the reply
        // stays usable for the rest of this handler.
        reply->deleteLater();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // An abort for reaching the cap leaves an error on the reply, but the page still counts as
        // complete. An abort from the deadline does not count, so a timed-out page yields nothing.
        const bool complete = reply->error() == QNetworkReply::NoError || state->full;
        // Any status other than 200 (including a redirect, which is not followed) makes the page
        // count as missing.
        if (status != 200 || !complete) {
            done(std::nullopt);
            return;
        }
        if (!state->full)
            state->body += reply->read(kMaxPageBytes - state->body.size());
        done(state->body);
    });
}

} // namespace velmora::devserver
