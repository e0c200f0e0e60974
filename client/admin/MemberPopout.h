#pragma once

#include <QFuture>
#include <QObject>
#include <QRectF>
#include <QVariantMap>

namespace velmora::admin {

class AdminModule;

// What the member popout shows for the member the popout store holds, and its private note: loaded
// when the popout opens (a failed load leaves it empty), saved on leaving the field and before the
// popout closes, only when the trimmed text differs from the last saved one, one save at a time.
class MemberPopout : public QObject {
    Q_OBJECT
    // {} while closed or while the member is not in the server's loaded list; else serverId,
    // userId, label, username, avatarUrl, initial, status, isBot, joinedAt, bannerColour, and
    // roles (the member's non-default roles in role order: id, name, colour).
    Q_PROPERTY(QVariantMap view READ view NOTIFY viewChanged)
    // The last saved note (the field goes back to it after a failed save).
    Q_PROPERTY(QString note READ note NOTIFY noteChanged)
    Q_PROPERTY(bool noteLoading READ noteLoading NOTIFY noteChanged)
    Q_PROPERTY(bool noteSaving READ noteSaving NOTIFY noteChanged)

public:
    static constexpr int kNoteMaxLength = 512;
    static inline const QString kDefaultBanner = QStringLiteral("#2b3d66");

    explicit MemberPopout(AdminModule& admin);

    QVariantMap view() const;
    QString note() const { return m_savedNote; }
    bool noteLoading() const { return m_noteLoading; }
    bool noteSaving() const { return m_noteSaving; }

    // Saves `text` when it differs from the last saved note; a save that runs is waited for first.
    QFuture<void> saveNote(const QString& text);
    Q_INVOKABLE void commitNote(const QString& text) { saveNote(text); }
    // Saves the note, then closes (unless another popout was opened meanwhile).
    Q_INVOKABLE void close(const QString& text);
    // Saves the note, closes, and opens the member's full profile in the server's context.
    Q_INVOKABLE void openFullProfile(const QString& text);

    // Where a popout of `size` goes beside `anchor` inside `window`: its top 24 pixels above the
    // anchor's, kept 16 pixels inside; right of the anchor (18 pixels apart) when it fits there
    // with 16 to spare, else left of it, kept 16 pixels inside.
    Q_INVOKABLE static QPointF placement(const QRectF& anchor, const QSizeF& size, const QSizeF& window);

Q_SIGNALS:
    void viewChanged();
    void noteChanged();

private:
    void load();
    QFuture<void> runSave(const QString& trimmed);

    AdminModule& m_admin;
    QString m_savedNote;
    bool m_noteLoading = false;
    bool m_noteSaving = false;
    int m_loadGeneration = 0;
    QFuture<void> m_saving;
};

} // namespace velmora::admin
