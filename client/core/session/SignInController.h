#pragma once

#include <QObject>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

namespace velmora::core {

class ClientContext;

// The sign-in screen's logic: two modes (sign-in and registration), the field rules, the
// agreements of the service's legal catalogue, and submitting. Errors appear inline, never as toasts.
class SignInController : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString mode READ mode NOTIFY modeChanged)
    Q_PROPERTY(bool registering READ registering NOTIFY modeChanged)
    Q_PROPERTY(QString username READ username WRITE setUsername NOTIFY fieldsChanged)
    Q_PROPERTY(QString displayName READ displayName WRITE setDisplayName NOTIFY fieldsChanged)
    Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY fieldsChanged)
    Q_PROPERTY(QString identifier READ identifier WRITE setIdentifier NOTIFY fieldsChanged)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY fieldsChanged)
    Q_PROPERTY(QStringList invalidFields READ invalidFields NOTIFY fieldsChanged)
    Q_PROPERTY(QString formError READ formError NOTIFY errorsChanged)
    Q_PROPERTY(QString legalError READ legalError NOTIFY errorsChanged)
    Q_PROPERTY(bool submitting READ submitting NOTIFY submittingChanged)
    Q_PROPERTY(bool legalLoading READ legalLoading NOTIFY legalChanged)
    Q_PROPERTY(QVariantList documents READ documents NOTIFY legalChanged)
    Q_PROPERTY(QVariantMap openDocument READ openDocument NOTIFY legalChanged)
    Q_PROPERTY(QStringList acceptedSlugs READ acceptedSlugs NOTIFY acceptanceChanged)

public:
    static constexpr int kMinUsername = 3;
    static constexpr int kMaxUsername = 32;
    static constexpr int kMaxDisplayName = 64;
    static constexpr int kMinPassword = 8;

    explicit SignInController(ClientContext* client);

    QString mode() const { return m_registering ? QStringLiteral("register") : QStringLiteral("login"); }
    bool registering() const { return m_registering; }
    QString username() const { return m_username; }
    QString displayName() const { return m_displayName; }
    QString email() const { return m_email; }
    QString identifier() const { return m_identifier; }
    QString password() const { return m_password; }
    QStringList invalidFields() const { return m_invalidFields; }
    QString formError() const { return m_formError; }
    QString legalError() const { return m_legalError; }
    bool submitting() const { return m_submitting; }
    bool legalLoading() const { return m_legalLoading; }
    // The documents required for registration.
    QVariantList documents() const;
    // The documents ticked at their current version (a ticked older version does not count).
    QStringList acceptedSlugs() const;
    QVariantMap openDocument() const { return m_openDocument; }

    // Capital letters are lower-cased as they are typed.
    void setUsername(const QString& value);
    void setDisplayName(const QString& value);
    void setEmail(const QString& value);
    void setIdentifier(const QString& value);
    void setPassword(const QString& value);

    // The field names whose value breaks its rule in the current mode.
    QStringList validate() const;
    static bool isValidUsername(const QString& username);
    static bool isValidEmail(const QString& email);

    Q_INVOKABLE void switchMode();
    Q_INVOKABLE void setAccepted(const QString& slug, bool accepted);
    Q_INVOKABLE void showDocument(const QString& slug);
    Q_INVOKABLE void closeDocument();
    Q_INVOKABLE void submit();

Q_SIGNALS:
    void modeChanged();
    void fieldsChanged();
    void errorsChanged();
    void submittingChanged();
    void legalChanged();
    void acceptanceChanged();

private:
    void loadCatalogIfNeeded();
    void setFormError(const QString& error);
    void setSubmitting(bool submitting);
    QList<QJsonObject> requiredDocuments() const;

    ClientContext* m_client;
    bool m_registering = false;
    QString m_username, m_displayName, m_email, m_identifier, m_password;
    QStringList m_invalidFields;
    QString m_formError, m_legalError;
    bool m_submitting = false;
    bool m_legalLoading = false;
    bool m_catalogRequested = false;
    QList<QJsonObject> m_documents;
    QHash<QString, QString> m_acceptedVersions; // slug -> version the user ticked
    QVariantMap m_openDocument;
    int m_generation = 0; // answers of a catalogue request from before a mode switch are dropped
};

} // namespace velmora::core
