#include "WebPages.h"

#include "Database.h"
#include "PasswordHasher.h"
#include "TokenService.h"

#include <QDateTime>
#include <QSqlRecord>
#include <QUrl>
#include <QUrlQuery>

namespace velmora::devserver {

namespace {

QString esc(const QString &text) { return text.toHtmlEscaped(); }

// Percent-encodes the UTF-8 bytes, so the result is plain ASCII and fromLatin1 loses nothing; "a
// b" becomes "a%20b".
QString encoded(const QString &value) { return QString::fromLatin1(QUrl::toPercentEncoding(value)); }

// A non-empty refreshTo adds a zero-second meta refresh, which is how signIn moves the browser on
// without script.
HttpResponse html(const QString &title, const QString &body, int status = 200, const QString &refreshTo = {})
{
    QString head = QStringLiteral("<!doctype html><html><head><meta charset=\"utf-8\"><title>%1</title>").arg(esc(title));
    if (!refreshTo.isEmpty())
        head += QStringLiteral("<meta http-equiv=\"refresh\" content=\"0;url=%1\">").arg(esc(refreshTo));
    head += QStringLiteral("<style>body{font-family:sans-serif;background:#0b1220;color:#e6edf7;max-width:32rem;margin:4rem auto}"
                           "a{color:#7cc4ff}label{display:block;margin:.5rem 0}.error{color:#ff8a8a}</style></head><body>");
    HttpResponse response;
    response.status = status;
    response.contentType = "text/html; charset=utf-8";
    response.body = (head + body + QStringLiteral("</body></html>")).toUtf8();
    // No script, no outside resources; pages with one-time codes are never cached.
    response.headers = {{"Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'"},
                        {"Cache-Control", "no-store"},
                        {"X-Content-Type-Options", "nosniff"}};
    return response;
}

// application/x-www-form-urlencoded, where "+" stands for a space.
QUrlQuery formOf(const QByteArray &body)
{
    // Browsers send a literal plus as %2B, so only the pluses that stand for spaces are rewritten:
    // "a+b%2Bc" becomes "a%20b%2Bc" and decodes to "a b+c".
    QByteArray text = body;
    text.replace('+', "%20");
    return QUrlQuery(QString::fromUtf8(text));
}

QString formValue(const QUrlQuery &form, const char *name)
{
    return form.queryItemValue(QString::fromLatin1(name), QUrl::FullyDecoded);
}

} // namespace

void WebPages::registerRoutes(HttpRouter &router)
{
    using A = HttpRouter::Access;
    router.add("GET", QStringLiteral("/{lang}/invite/{code}"), A::Public, [this](HttpRequest &r) { return invitePage(r); });
    router.add("GET", QStringLiteral("/signin"), A::Public, [this](HttpRequest &r) { return signInForm(r); });
    router.add("POST", QStringLiteral("/signin"), A::Public, [this](HttpRequest &r) { return signIn(r); });
}

QString WebPages::appInviteLink(const QString &code)
{
    return QStringLiteral("velmora://invite/") + encoded(code);
}

QString WebPages::appHandoffLink(const QString &handoffCode, const QString &inviteCode)
{
    QString link = QStringLiteral("velmora://auth?code=") + encoded(handoffCode);
    if (!inviteCode.isEmpty())
        link += QStringLiteral("&invite=") + encoded(inviteCode);
    return link;
}

HttpResponse WebPages::invitePage(HttpRequest &request)
{
    const QString lang = request.param(QStringLiteral("lang"));
    // Any other language segment gets a plain 404 before the database is queried.
    if (lang != QLatin1String("en") && lang != QLatin1String("tr"))
        return html(QStringLiteral("Not found"), QStringLiteral("<h1>Not found</h1>"), 404);
    const bool tr = lang == QLatin1String("tr");
    const QString code = request.param(QStringLiteral("code")).trimmed();
    // Columns come back as name, expiry, max uses, use count and member count, the last from a
    // subquery in the same statement.
    const QSqlRecord row = m_services.db->selectOne(
        QStringLiteral("SELECT s.name, i.expires_at, i.max_uses, i.use_count, (SELECT COUNT(*) FROM members WHERE server_id = s.id) "
                       "FROM invites i JOIN servers s ON s.id = i.server_id WHERE i.code = ?"),
        {code});
    // A null expires_at never expires; otherwise the invite stops working from the stored instant
    // on, compared against the current UTC time.
    const bool expired = !row.isEmpty() && !row.value(1).isNull()
                         && QDateTime::fromString(row.value(1).toString(), Qt::ISODateWithMs) <= QDateTime::currentDateTimeUtc();
    // A null max_uses means unlimited; with max_uses 5 and use_count 5 the invite counts as
    // exhausted.
    const bool exhausted = !row.isEmpty() && !row.value(2).isNull() && row.value(3).toInt() >= row.value(2).toInt();
    // All three failure cases share one message and status, so the page does not show which one
    // applied.
    if (row.isEmpty() || expired || exhausted) {
        const QString text = tr ? QStringLiteral("Bu davet geçersiz ya da süresi dolmuş.") : QStringLiteral("This invite is invalid or has expired.");
        return html(QStringLiteral("Velmora"), QStringLiteral("<h1 id=\"invalid\">%1</h1>").arg(esc(text)), 404);
    }
    const QString serverName = row.value(0).toString();
    const int members = row.value(4).toInt();
    const QString lead = tr ? QStringLiteral("Bir sunucuya davet edildin") : QStringLiteral("You have been invited to a server");
    const QString count = tr ? QStringLiteral("%1 üye").arg(members) : QStringLiteral("%1 members").arg(members);
    const QString open = tr ? QStringLiteral("Velmora'da aç") : QStringLiteral("Open in Velmora");
    const QString signIn = tr ? QStringLiteral("Tarayıcıda giriş yap ve uygulamada aç") : QStringLiteral("Sign in here and open it in the app");
    // The code appears three ways: escaped as visible text, inside the escaped app link, and
    // percent-encoded then escaped in the sign-in query.
    const QString body =
        QStringLiteral("<p>%1</p><h1 id=\"server\">%2</h1><p>%3</p><p><a id=\"open\" href=\"%4\">%5</a></p>"
                       "<p><a id=\"signin\" href=\"/signin?invite=%6\">%7</a></p><p>%8: <code id=\"code\">%9</code></p>")
            .arg(esc(lead), esc(serverName), esc(count), esc(appInviteLink(code)), esc(open), esc(encoded(code)), esc(signIn),
                 tr ? QStringLiteral("Kod") : QStringLiteral("Code"), esc(code));
    return html(serverName + QStringLiteral(" · Velmora"), body);
}

HttpResponse WebPages::signInForm(HttpRequest &request)
{
    // A missing invite parameter gives an empty hidden field, and signIn then builds the handoff
    // link without an invite.
    return signInPage(request.query.queryItemValue(QStringLiteral("invite"), QUrl::FullyDecoded).trimmed(), {}, {}, 200);
}

HttpResponse WebPages::signInPage(const QString &invite, const QString &identifier, const QString &error, int status)
{
    QString body = QStringLiteral("<h1>Sign in to Velmora</h1>");
    if (!error.isEmpty())
        body += QStringLiteral("<p class=\"error\" id=\"error\">%1</p>").arg(esc(error));
    // After a failure the typed identifier is put back into the form, while the password field is
    // always left blank.
    body += QStringLiteral("<form id=\"signin\" method=\"post\" action=\"/signin\">"
                           "<label>Username or email <input name=\"identifier\" autocomplete=\"username\" value=\"%1\"></label>"
                           "<label>Password <input name=\"password\" type=\"password\" autocomplete=\"current-password\"></label>"
                           "<input type=\"hidden\" name=\"invite\" value=\"%2\">"
                           "<button type=\"submit\">Sign in and open the app</button></form>")
                .arg(esc(identifier), esc(invite));
    return html(QStringLiteral("Sign in · Velmora"), body, status);
}

HttpResponse WebPages::signIn(HttpRequest &request)
{
    const QUrlQuery form = formOf(request.body);
    const QString identifier = formValue(form, "identifier").trimmed();
    const QString password = formValue(form, "password");
    const QString invite = formValue(form, "invite").trimmed();
    // The username column is compared with the lowercased input, while email is lowercased on both
    // sides.
    const QSqlRecord user = m_services.db->selectOne(
        QStringLiteral("SELECT id, password_hash, platform_banned FROM users WHERE username = lower(?) OR lower(email) = lower(?)"),
        {identifier, identifier});
    // An unknown identifier and a wrong password give the same message and status 400.
    if (identifier.isEmpty() || user.isEmpty() || !PasswordHasher::verify(user.value(1).toString(), password))
        return signInPage(invite, identifier, QStringLiteral("The username or password is incorrect."), 400);
    // The ban is checked only after the password matches, so the 403 page is reached only with
    // correct credentials.
    if (user.value(2).toInt() != 0)
        return signInPage(invite, identifier, QStringLiteral("This account is banned platform-wide."), 403);
    const QString link = appHandoffLink(m_services.tokens->createHandoffCode(user.value(0).toString()), invite);
    const QString body = QStringLiteral("<h1>Signed in</h1><p>Velmora opens now. If it does not, "
                                        "<a id=\"open\" href=\"%1\">open the app</a>.</p>")
                             .arg(esc(link));
    // The link serves twice: as the meta refresh target and as the manual link in the body.
    return html(QStringLiteral("Velmora"), body, 200, link);
}

} // namespace velmora::devserver
