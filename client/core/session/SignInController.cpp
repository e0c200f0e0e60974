/*
 * Drives the sign-in and registration form. Setters store the typed fields and emit fieldsChanged.
 * switchMode flips the mode, clears the legal and error state, and on entering registration
 * fetches the legal catalogue. submit validates the fields, and when registering it also requires
 * every required document to be ticked at its current version; it then calls login or
 * registerAccount and hands the token pair to the session. m_generation, raised by each
 * switchMode, lets catalogue answers from an earlier mode be dropped.
 */
#include "session/SignInController.h"

#include "ClientContext.h"
#include "session/Session.h"
#include "session/User.h"

#include <QJsonArray>
#include <QRegularExpression>

namespace velmora::core {

// The client context is the QObject parent, so the controller is deleted along with it.
SignInController::SignInController(ClientContext* client)
    : QObject(client)
    , m_client(client)
{
}

bool SignInController::isValidUsername(const QString& username)
{
    // Static, so it is compiled once. The name is runs of lower-case letters and digits, joined by
    // at most one ".", "_" or "-": "ab.cd" passes, while "ab..cd", "-ab" and "ab_" fail.
    static const QRegularExpression pattern(QStringLiteral("^[a-z0-9]+([._-]?[a-z0-9]+)*$"));
    // Length is checked before the pattern: "ab" fails at 2, even though it matches the pattern.
    return username.size() >= kMinUsername && username.size() <= kMaxUsername && pattern.match(username).hasMatch();
}

bool SignInController::isValidEmail(const QString& email)
{
    // One "@", something before it, a dotted domain after it, no spaces.
    static const QRegularExpression pattern(QStringLiteral("^[^\\s@]+@[^\\s@.]+(\\.[^\\s@.]+)+$"));
    return pattern.match(email).hasMatch();
}

QStringList SignInController::validate() const
{
    QStringList invalid;
    if (m_registering) {
        if (!isValidUsername(m_username))
            invalid << QStringLiteral("username");
        // A display name has only an upper bound, so an empty one is accepted.
        if (m_displayName.size() > kMaxDisplayName)
            invalid << QStringLiteral("displayName");
        if (!isValidEmail(m_email))
            invalid << QStringLiteral("email");
    } else if (m_identifier.trimmed().isEmpty()) {
        invalid << QStringLiteral("identifier");
    }
    // The password is checked in both modes, and its length counts UTF-16 code units.
    if (m_password.size() < kMinPassword)
        invalid << QStringLiteral("password");
    return invalid;
}

void SignInController::setUsername(const QString& value)
{
    // The comparison uses the lowered text, so a change only in case emits nothing.
    const QString lowered = value.toLower();
    if (lowered == m_username)
        return;
    m_username = lowered;
    Q_EMIT fieldsChanged();
}

// Same skip-if-unchanged, then notify pattern as setUsername, but without lower-casing. The macro
// is undefined straight after its uses.
#define VELMORA_FIELD_SETTER(Name, member)                                                                             \
    void SignInController::set##Name(const QString& value)                                                             \
    {                                                                                                                  \
        if (value == member)                                                                                           \
            return;                                                                                                    \
        member = value;                                                                                                \
        Q_EMIT fieldsChanged();                                                                                        \
    }
VELMORA_FIELD_SETTER(DisplayName, m_displayName)
VELMORA_FIELD_SETTER(Email, m_email)
VELMORA_FIELD_SETTER(Identifier, m_identifier)
VELMORA_FIELD_SETTER(Password, m_password)
#undef VELMORA_FIELD_SETTER

QList<QJsonObject> SignInController::requiredDocuments() const
{
    // A document counts as required only if requiredForRegistration is the JSON boolean true; a
    // missing key or any other type counts as false.
    QList<QJsonObject> required;
    for (const QJsonObject& document : m_documents)
        if (document.value(QLatin1String("requiredForRegistration")).toBool())
            required.append(document);
    return required;
}

QVariantList SignInController::documents() const
{
    // Converted to variant maps so QML can read them.
    QVariantList list;
    for (const QJsonObject& document : requiredDocuments())
        list.append(document.toVariantMap());
    return list;
}

QStringList SignInController::acceptedSlugs() const
{
    QStringList slugs;
    // Scans the whole catalogue, not only the required documents.
    for (const QJsonObject& document : std::as_const(m_documents)) {
        const QString slug = document.value(QLatin1String("slug")).toString();
        // Going through toVariant turns a numeric version such as 2 into "2", matching the string
        // that setAccepted stores. A tick stored as "2" stops counting once the catalogue says
        // "3", and an empty version never counts.
        const QString version = document.value(QLatin1String("version")).toVariant().toString();
        if (!version.isEmpty() && m_acceptedVersions.value(slug) == version)
            slugs.append(slug);
    }
    return slugs;
}

void SignInController::switchMode()
{
    m_registering = !m_registering;
    // Any pending catalogue callback captured the old value and will now return without effect.
    ++m_generation;
    m_formError.clear();
    m_legalError.clear();
    m_openDocument.clear();
    // Ticks are cleared, so each time registration is entered they must be given again.
    m_acceptedVersions.clear();
    // Allows a new catalogue request; a request still in flight is ignored through the generation
    // check.
    m_catalogRequested = false;
    m_legalLoading = false;
    m_invalidFields.clear();
    // Carry over what was typed: identifier, else e-mail, else user name.
    const QString carried = !m_identifier.isEmpty() ? m_identifier : !m_email.isEmpty() ? m_email : m_username;
    m_identifier = carried;
    Q_EMIT modeChanged();
    Q_EMIT errorsChanged();
    Q_EMIT fieldsChanged();
    Q_EMIT legalChanged();
    Q_EMIT acceptanceChanged();
    // Does nothing unless the new mode is registration.
    loadCatalogIfNeeded();
}

void SignInController::loadCatalogIfNeeded()
{
    // The catalogue is kept across mode switches, so once loaded it is not fetched again.
    if (!m_registering || !m_documents.isEmpty() || m_catalogRequested)
        return;
    m_catalogRequested = true;
    m_legalLoading = true;
    Q_EMIT legalChanged();
    // Captured so the callbacks can tell whether the mode changed while the request was pending.
    const int generation = m_generation;
    m_client->api()
        .legal.getCatalog()
        .then(this,
              [this, generation](const QJsonValue& answer) {
                  if (generation != m_generation)
                      return;
                  // The list is replaced, not merged. Entries that are not objects become empty
                  // objects.
                  m_documents.clear();
                  for (const QJsonValue& document : answer.toObject().value(QLatin1String("documents")).toArray())
                      m_documents.append(document.toObject());
                  m_legalLoading = false;
                  Q_EMIT legalChanged();
                  Q_EMIT acceptanceChanged();
              })
        .onFailed(this, [this, generation] {
            // A handler without an argument runs inside the catch-all, where the failure is current.
            const std::exception_ptr failure = std::current_exception();
            if (generation != m_generation)
                return;
            m_legalLoading = false;
            // m_catalogRequested stays set after a failure, so another request is made only after
            // switchMode resets it.
            m_legalError = m_client->errorText(failure, QStringLiteral("login.error.legalUnavailable"));
            Q_EMIT legalChanged();
            Q_EMIT errorsChanged();
        });
}

void SignInController::setAccepted(const QString& slug, bool accepted)
{
    // Only the first document with a matching slug is used. An unknown slug changes nothing and
    // emits no signal.
    for (const QJsonObject& document : m_documents) {
        if (document.value(QLatin1String("slug")).toString() != slug)
            continue;
        if (accepted)
            m_acceptedVersions.insert(slug, document.value(QLatin1String("version")).toVariant().toString());
        else
            m_acceptedVersions.remove(slug);
        Q_EMIT acceptanceChanged();
        return;
    }
}

void SignInController::showDocument(const QString& slug)
{
    // An unknown slug leaves the currently open document as it is.
    for (const QJsonObject& document : m_documents) {
        if (document.value(QLatin1String("slug")).toString() == slug) {
            m_openDocument = document.toVariantMap();
            Q_EMIT legalChanged();
            return;
        }
    }
}

void SignInController::closeDocument()
{
    if (m_openDocument.isEmpty())
        return;
    m_openDocument.clear();
    Q_EMIT legalChanged();
}

void SignInController::setFormError(const QString& error)
{
    if (m_formError == error)
        return;
    m_formError = error;
    Q_EMIT errorsChanged();
}

void SignInController::setSubmitting(bool submitting)
{
    if (m_submitting == submitting)
        return;
    m_submitting = submitting;
    Q_EMIT submittingChanged();
}

void SignInController::submit()
{
    // Ignores repeated presses while a request is in flight.
    if (m_submitting)
        return;
    setFormError({});
    m_invalidFields = validate();
    // Emitted even when the list is unchanged, so the form redraws its field marks.
    Q_EMIT fieldsChanged();
    if (!m_invalidFields.isEmpty())
        return;

    QFuture<QJsonValue> request;
    if (m_registering) {
        const QList<QJsonObject> required = requiredDocuments();
        // Registration cannot go ahead while the catalogue is loading, or when it lists no
        // required document, which includes a failed load.
        if (m_legalLoading || required.isEmpty()) {
            setFormError(m_client->i18n()->translate(QStringLiteral("login.error.legalLoadingRetry")));
            return;
        }
        QJsonArray accepted;
        for (const QJsonObject& document : required) {
            const QString slug = document.value(QLatin1String("slug")).toString();
            const QString version = document.value(QLatin1String("version")).toVariant().toString();
            // A required document that was never ticked yields an empty string here, which fails
            // against a non-empty version.
            if (m_acceptedVersions.value(slug) != version) {
                setFormError(m_client->i18n()->translate(QStringLiteral("login.error.legalAcceptanceRequired")));
                return;
            }
            // Sends the version value as it appeared in the catalogue, so a numeric version is
            // sent as a number.
            accepted.append(QJsonObject{{QStringLiteral("slug"), slug}, {QStringLiteral("version"), document.value(QLatin1String("version"))}});
        }
        // Set only after every check passes, so an early return never leaves the form marked busy.
        setSubmitting(true);
        request = m_client->api().auth.registerAccount(m_username, m_displayName, m_email, m_password, accepted);
    } else {
        setSubmitting(true);
        // Signs in with a trimmed identifier, matching the check in validate.
        request = m_client->api().auth.login(m_identifier.trimmed(), m_password);
    }

    request
        .then(this,
              [this](const QJsonValue& answer) {
                  setSubmitting(false);
                  // An answer without both tokens is reported as the generic error, and the
                  // password is kept.
                  const std::optional<TokenPair> pair = TokenPair::fromJson(answer.toObject());
                  if (!pair) {
                      setFormError(m_client->i18n()->translate(QStringLiteral("login.error.generic")));
                      return;
                  }
                  // The password is cleared only after a successful answer.
                  m_password.clear();
                  Q_EMIT fieldsChanged();
                  m_client->session().setAuth(*pair);
              })
        .onFailed(this, [this] {
            // The exception has to be read first, while this handler is still running inside the
            // failure handling.
            const std::exception_ptr failure = std::current_exception();
            setSubmitting(false);
            setFormError(m_client->errorText(failure, QStringLiteral("login.error.generic")));
        });
}

} // namespace velmora::core
