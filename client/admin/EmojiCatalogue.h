#pragma once

#include <QObject>
#include <QSet>
#include <QVariantList>

namespace velmora::core {
class ClientContext;
}
namespace velmora::messaging {
class MessagingModule;
}

namespace velmora::admin {

// The Emojis tab of one server's settings: the catalogue (the server's own emojis and, for
// reference, those of the user's other servers), creating an emoji from a picture file, renaming
// and deleting the server's own. Every change reloads the catalogue and the server's structure.
class EmojiCatalogue : public QObject {
    Q_OBJECT
    // Each: id, name, imageUrl, isAnimated, isExternal, sourceServerName; the server's own first.
    Q_PROPERTY(QVariantList emojis READ emojis NOTIFY emojisChanged)
    Q_PROPERTY(int localCount READ localCount NOTIFY emojisChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY emojisChanged)
    Q_PROPERTY(bool canManage READ canManage NOTIFY serverChanged)
    Q_PROPERTY(bool creating READ creating NOTIFY busyChanged)
    Q_PROPERTY(QStringList savingIds READ savingIds NOTIFY busyChanged)
    Q_PROPERTY(QStringList deletingIds READ deletingIds NOTIFY busyChanged)

public:
    static constexpr int kNameMaxLength = 32;

    EmojiCatalogue(core::ClientContext& client, messaging::MessagingModule& messaging, QObject* parent = nullptr);

    QString serverId() const { return m_serverId; }
    // A new server empties the catalogue and loads it again (while the tab is shown).
    void setServerId(const QString& serverId);
    QVariantList emojis() const { return m_emojis; }
    int localCount() const;
    bool loading() const { return m_loading; }
    bool canManage() const;
    bool creating() const { return m_creating; }
    QStringList savingIds() const { return m_saving.values(); }
    QStringList deletingIds() const { return m_deleting.values(); }

    // The text that refuses `name` for an emoji of this server (`exceptId`: the emoji being
    // renamed), or "" when it may be sent: not blank, 2 to 32 letters, digits or underscores, not
    // the name of another of the server's emojis in any letter case.
    Q_INVOKABLE QString nameRefusal(const QString& name, const QString& exceptId = {}) const;

    Q_INVOKABLE void load();
    // `file`: a local path or file: URL. Refusals (no file, a bad name, no PNG, GIF or WebP picture)
    // are shown and nothing is sent; created() follows success (the form is cleared then).
    Q_INVOKABLE void create(const QString& name, const QString& file);
    Q_INVOKABLE void rename(const QString& emojiId, const QString& name);
    Q_INVOKABLE void remove(const QString& emojiId);

Q_SIGNALS:
    void serverChanged();
    void emojisChanged();
    void busyChanged();
    void created();

private:
    void changed(const QString& serverId);

    core::ClientContext& m_client;
    messaging::MessagingModule& m_messaging;
    QString m_serverId;
    QVariantList m_emojis;
    bool m_loading = false;
    bool m_creating = false;
    QSet<QString> m_saving;
    QSet<QString> m_deleting;
    quint64 m_generation = 0; // drops the answer of a load that a newer one replaced
};

} // namespace velmora::admin
