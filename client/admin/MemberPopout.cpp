/*
 * Turns the member popout held by the messaging module's store into a view map for QML, and loads
 * and saves the private note shown in it. Each popout change reloads the note and re-emits
 * viewChanged, and member or role changes on the popout's server re-emit it too. view() rebuilds
 * the map from the store on every read. saveNote keeps one save in flight; close and
 * openFullProfile save first and act only if the same popout is still open.
 */
#include "MemberPopout.h"

#include "AdminModule.h"
#include "PermissionRules.h"

#include "ClientContext.h"
#include "MessagingModule.h"

#include <algorithm>

namespace velmora::admin {

MemberPopout::MemberPopout(AdminModule& admin)
    : QObject(&admin)
    , m_admin(admin)
{
    messaging::MemberPopoutStore* store = admin.messaging().memberPopout();
    connect(store, &messaging::MemberPopoutStore::popoutChanged, this, [this] {
        load();
        Q_EMIT viewChanged();
    });
    // The shown member follows the store: roles, names, presence; leaving the list hides it.
    auto follow = [this](const QString& serverId) {
        // Changes on other servers do not rebuild the popout.
        if (serverId == m_admin.messaging().memberPopout()->serverId())
            Q_EMIT viewChanged();
    };
    connect(admin.messaging().store(), &messaging::ServersStore::membersChanged, this, follow);
    connect(admin.messaging().store(), &messaging::ServersStore::rolesChanged, this, follow);
}

QVariantMap MemberPopout::view() const
{
    const messaging::MemberPopoutStore* store = m_admin.messaging().memberPopout();
    if (!store->isOpen())
        return {};
    const messaging::ServersStore* servers = m_admin.messaging().store();
    const QList<messaging::ServerMember> members = servers->members(store->serverId());
    const auto member = std::find_if(members.begin(), members.end(),
                                     [&](const messaging::ServerMember& m) { return m.userId == store->userId(); });
    // A member who has left the list gives an empty map too, which is how leaving hides the
    // popout.
    if (member == members.end())
        return {};
    core::Localization* i18n = m_admin.client().i18n();
    QVariantList roles;
    QString banner;
    for (const messaging::Role& role : inRoleOrder(servers->roles(store->serverId()),
                                                   [i18n](const QString& a, const QString& b) { return i18n->compare(a, b) < 0; })) {
        // The system default role and roles the member lacks are skipped. The rest keep
        // inRoleOrder's order, with names compared through the localisation.
        if (role.isSystemDefault || !member->roleIds.contains(role.id))
            continue;
        // The banner takes the colour of the highest role.
        if (roles.isEmpty())
            banner = role.colorHex;
        roles.append(QVariantMap{{QStringLiteral("id"), role.id},
                                 {QStringLiteral("name"), role.name},
                                 {QStringLiteral("colour"), role.colorHex}});
    }
    const QString label = member->label();
    // initial is the label's first character in upper case, or "" for an empty label.
    return {{QStringLiteral("serverId"), store->serverId()},
            {QStringLiteral("userId"), member->userId},
            {QStringLiteral("label"), label},
            {QStringLiteral("username"), member->username},
            {QStringLiteral("avatarUrl"), member->avatarUrl},
            {QStringLiteral("initial"), label.left(1).toUpper()},
            {QStringLiteral("status"), member->status},
            {QStringLiteral("isBot"), member->isBot},
            {QStringLiteral("joinedAt"), member->joinedAt},
            {QStringLiteral("bannerColour"), banner.isEmpty() ? kDefaultBanner : banner},
            {QStringLiteral("roles"), roles}};
}

void MemberPopout::load()
{
    const messaging::MemberPopoutStore* store = m_admin.messaging().memberPopout();
    // Bumping the generation drops any note answer still on its way for the previous member.
    // Clearing the note at once keeps that member's text from showing for the new one.
    const int generation = ++m_loadGeneration;
    m_savedNote.clear();
    m_noteLoading = store->isOpen();
    Q_EMIT noteChanged();
    if (!store->isOpen())
        return;
    m_admin.client()
        .api()
        .users.getNote(store->userId())
        .then(this,
              [this, generation](const QJsonValue& answer) {
                  if (generation != m_loadGeneration)
                      return;
                  m_noteLoading = false;
                  m_savedNote = answer.toObject().value(QStringLiteral("content")).toString();
                  Q_EMIT noteChanged();
              })
        .onFailed(this, [this, generation] {
            if (generation != m_loadGeneration)
                return;
            // On failure the note stays empty and loading ends.
            m_noteLoading = false;
            Q_EMIT noteChanged();
        });
}

QFuture<void> MemberPopout::saveNote(const QString& text)
{
    // Example: with saved note "hi", the text "  hi " trims to "hi", so no request is sent.
    const QString trimmed = text.trimmed().left(kNoteMaxLength);
    // One save at a time: a later request waits for the running one, then compares again.
    if (m_noteSaving)
        return m_saving.then(this, [this, text] { return saveNote(text); }).unwrap();
    if (m_noteLoading || trimmed == m_savedNote || !m_admin.messaging().memberPopout()->isOpen())
        return QtFuture::makeReadyFuture();
    m_saving = runSave(trimmed);
    return m_saving;
}

QFuture<void> MemberPopout::runSave(const QString& trimmed)
{
    const QString userId = m_admin.messaging().memberPopout()->userId();
    // Capturing the load generation means an answer that arrives after the popout moved to another
    // member clears only m_noteSaving.
    const int generation = m_loadGeneration;
    m_noteSaving = true;
    Q_EMIT noteChanged();
    return m_admin.client()
        .api()
        .users.saveNote(userId, trimmed)
        .then(this,
              [this, generation](const QJsonValue& answer) {
                  m_noteSaving = false;
                  if (generation == m_loadGeneration)
                      m_savedNote = answer.toObject().value(QStringLiteral("content")).toString();
                  Q_EMIT noteChanged();
              })
        .onFailed(this, [this] {
            const std::exception_ptr failure = std::current_exception();
            // m_savedNote is left unchanged, so saving the same text again sends a new request.
            m_noteSaving = false;
            // The field goes back to the last saved text.
            Q_EMIT noteChanged();
            m_admin.client().toastError(failure, QStringLiteral("members.popout.noteSaveFailed"));
        });
}

void MemberPopout::close(const QString& text)
{
    messaging::MemberPopoutStore* store = m_admin.messaging().memberPopout();
    if (!store->isOpen())
        return;
    // If another popout opened while the note was saving, the store's generation differs and this
    // close is skipped.
    const int generation = store->generation();
    saveNote(text).then(this, [store, generation] {
        if (store->generation() == generation)
            store->closePopout();
    });
}

void MemberPopout::openFullProfile(const QString& text)
{
    messaging::MemberPopoutStore* store = m_admin.messaging().memberPopout();
    if (!store->isOpen())
        return;
    const int generation = store->generation();
    const QString userId = store->userId();
    const QString serverId = store->serverId();
    // The profile modal reads the note again: it opens once the save has landed.
    saveNote(text).then(this, [this, store, generation, userId, serverId] {
        if (store->generation() != generation)
            return;
        store->closePopout();
        m_admin.client().profileModal()->openProfile(userId, serverId);
    });
}

QPointF MemberPopout::placement(const QRectF& anchor, const QSizeF& size, const QSizeF& window)
{
    // Example: anchor top 100, popout 300 high, window 600 gives top = clamp(76, 16, 284) = 76.
    // The max keeps the upper bound at 16 or more when the popout is taller than the window.
    const qreal top = std::clamp(anchor.top() - 24, 16.0, std::max(16.0, window.height() - size.height() - 16));
    const qreal right = anchor.right() + 18;
    qreal left = right;
    // Example: anchor spanning 400 to 500, width 300, window 700: 518 + 300 + 16 = 834 > 700, so
    // the popout moves to the anchor's left at clamp(82, 16, 384) = 82.
    if (right + size.width() + 16 > window.width())
        left = std::clamp(anchor.left() - size.width() - 18, 16.0, std::max(16.0, window.width() - size.width() - 16));
    return {left, top};
}

} // namespace velmora::admin
