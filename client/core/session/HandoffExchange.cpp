/*
 * Exchanges a one-time handoff code for a session token pair through the client's API, and keeps
 * an invite code until something takes it. receive records a code in m_codesTried before the
 * request, so the same code is refused while its exchange is pending or after it succeeded. The
 * code is removed again when the answer holds no usable pair or the request fails. On success the
 * pair goes to the Session through setAuth.
 */
#include "session/HandoffExchange.h"

#include "ClientContext.h"
#include "session/Session.h"

namespace velmora::core {

HandoffExchange::HandoffExchange(ClientContext& client, QObject* parent)
    : QObject(parent)
    , m_client(client)
{
}

QFuture<bool> HandoffExchange::receive(const QString& handoffCode, const QString& inviteCode)
{
    const QString code = handoffCode.trimmed();
    const QString invite = inviteCode.trimmed();
    // Without a handoff code, only the invite is kept, and the result is false.
    if (code.isEmpty()) {
        if (!invite.isEmpty())
            setPendingInvite(invite);
        return QtFuture::makeReadyFuture(false);
    }
    // Answers false without sending a second request for a code already pending or exchanged.
    if (m_codesTried.contains(code))
        return QtFuture::makeReadyFuture(false);
    m_codesTried.insert(code);

    return m_client.api()
        .auth.exchangeHandoff(code)
        .then(this,
              [this, code, invite](const QJsonValue& answer) {
                  // An answer that does not parse as a token pair is treated as a failure.
                  const std::optional<TokenPair> pair = TokenPair::fromJson(answer.toObject());
                  if (!pair) {
                      m_codesTried.remove(code);
                      m_client.toasts()->error(m_client.i18n()->translate(QStringLiteral("app.handoff.failed")));
                      return false;
                  }
                  // The session is set before the invite is stored, so a listener of
                  // pendingInviteChanged already sees the user signed in.
                  m_client.session().setAuth(*pair);
                  if (!invite.isEmpty())
                      setPendingInvite(invite);
                  return true;
              })
        // Cancelled (the client went away): nothing to report. Answered before onFailed, which in
        // Qt 6.4 would read the missing result of a cancelled future.
        .onCanceled(this, [] { return false; })
        .onFailed(this, [this, code] {
            // Captures the exception being handled so toastError can report it.
            const std::exception_ptr failure = std::current_exception();
            m_codesTried.remove(code);
            m_client.toastError(failure, QStringLiteral("app.handoff.failed"));
            return false;
        });
}

QString HandoffExchange::takePendingInvite()
{
    // Copied before clearing; setPendingInvite emits only if an invite was actually held.
    const QString invite = m_pendingInvite;
    setPendingInvite({});
    return invite;
}

void HandoffExchange::setPendingInvite(const QString& code)
{
    if (m_pendingInvite == code)
        return;
    m_pendingInvite = code;
    Q_EMIT pendingInviteChanged();
}

} // namespace velmora::core
