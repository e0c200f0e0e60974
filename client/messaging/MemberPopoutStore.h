#pragma once

#include <QObject>
#include <QRectF>
#include <QString>

namespace velmora::messaging {

// Whose member popout is shown: none, or a member of a server with the window rectangle of the
// element that opened it and where it was opened from ("member-list", "message-author",
// "message-mention"). Reset at sign-out.
class MemberPopoutStore : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isOpen READ isOpen NOTIFY popoutChanged)
    Q_PROPERTY(QString serverId READ serverId NOTIFY popoutChanged)
    Q_PROPERTY(QString userId READ userId NOTIFY popoutChanged)
    Q_PROPERTY(QRectF anchorRect READ anchorRect NOTIFY popoutChanged)
    Q_PROPERTY(QString source READ source NOTIFY popoutChanged)
    // Grows by one with every openPopout, so a close that waited for a save can tell whether
    // another popout was opened meanwhile.
    Q_PROPERTY(int generation READ generation NOTIFY popoutChanged)

public:
    using QObject::QObject;

    bool isOpen() const { return !m_userId.isEmpty(); }
    const QString& serverId() const { return m_serverId; }
    const QString& userId() const { return m_userId; }
    QRectF anchorRect() const { return m_anchorRect; }
    const QString& source() const { return m_source; }
    int generation() const { return m_generation; }

    // A blank server or user opens nothing.
    Q_INVOKABLE void openPopout(const QString& serverId, const QString& userId, const QRectF& anchorRect,
                                const QString& source);
    Q_INVOKABLE void closePopout();
    void reset() { closePopout(); }

Q_SIGNALS:
    void popoutChanged();

private:
    QString m_serverId;
    QString m_userId;
    QRectF m_anchorRect;
    QString m_source;
    int m_generation = 0;
};

} // namespace velmora::messaging
