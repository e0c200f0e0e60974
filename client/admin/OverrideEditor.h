#pragma once

#include <QObject>
#include <QVariantList>
#include <QVariantMap>

namespace velmora::admin {

class AdminModule;

// The permission rules of one channel or category, edited from the channel sidebar: the
// @everyone rule first (an empty one when none exists), then role and member rules; each with
// its allowed and denied permissions. Saving sends the rules that allow or deny anything. The
// sidebar's dialog closes after a save; the settings dialog's Permissions tab stays on the surface
// and loads its rules again.
class OverrideEditor : public QObject {
    Q_OBJECT
    // "" while closed, else "channel" or "category".
    Q_PROPERTY(QString kind READ kind NOTIFY openChanged)
    Q_PROPERTY(QString targetId READ targetId NOTIFY openChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY rulesChanged)
    Q_PROPERTY(bool saving READ saving NOTIFY rulesChanged)
    // Each: key, targetType, targetRoleId, targetUserId, title, subtitleKey, allow, deny, removable.
    Q_PROPERTY(QVariantList rules READ rules NOTIFY rulesChanged)
    // The save's failure text ("" when none).
    Q_PROPERTY(QString error READ error NOTIFY rulesChanged)

public:
    enum class AfterSave { Close, Reload };
    explicit OverrideEditor(AdminModule& admin, AfterSave afterSave = AfterSave::Close);

    QString kind() const { return m_kind; }
    QString targetId() const { return m_targetId; }
    bool loading() const { return m_loading; }
    bool saving() const { return m_saving; }
    QVariantList rules() const;
    QString error() const { return m_error; }

    Q_INVOKABLE void open(const QString& serverId, const QString& kind, const QString& targetId);
    Q_INVOKABLE void close();
    // Non-default roles in role order and the server's members by label, for the two adders:
    // id and name each.
    Q_INVOKABLE QVariantList roleChoices() const;
    Q_INVOKABLE QVariantList memberChoices() const;
    Q_INVOKABLE void addRoleRule(const QString& roleId);
    Q_INVOKABLE void addMemberRule(const QString& userId);
    Q_INVOKABLE void removeRule(const QString& key);
    Q_INVOKABLE void toggleAllow(const QString& key, const QString& permission);
    Q_INVOKABLE void toggleDeny(const QString& key, const QString& permission);
    Q_INVOKABLE void save();

Q_SIGNALS:
    void openChanged();
    void rulesChanged();

private:
    struct Rule {
        QString key;
        QString targetType;
        QString roleId;
        QString userId;
        QStringList allow;
        QStringList deny;
    };
    Rule* find(const QString& key);

    AdminModule& m_admin;
    AfterSave m_afterSave;
    QString m_serverId;
    QString m_kind;
    QString m_targetId;
    bool m_loading = false;
    bool m_saving = false;
    QString m_error;
    QList<Rule> m_rules;
    int m_generation = 0;
};

} // namespace velmora::admin
