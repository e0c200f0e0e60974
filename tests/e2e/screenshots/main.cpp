// Writes PNGs of the main screens into the folder given as the first argument: the sign-in screen,
// the server workspace (sidebar, members, dock) after signing in as the demo user through the real
// sign-in controller, the open channel's timeline, the composer with a file and the mention list
// open, reactions under a message, the emoji picker, search results and the pins panel, keyboard
// focus on a channel and on a message's actions, a voice channel's stage before and after joining
// (with the dock's voice part, muted and deafened too), the screen-share dialog (and, with an X
// display to capture, the source picker and a live share in the centre), the settings dialog's audio, profile and server sections, the dock's presence
// menu, a member's and the own profile, the create/join dialog, and the
// friends workspace with the newest conversation open; then, after another user wrote, in Turkish:
// the inbox's unread badge, the server's unread and mention marks with the home badge, and the
// notification centre; and the start-up update screen downloading and failed. The
// local service runs in-process with the demo seed on a free loopback port; nothing outside the
// temporary folder is touched.
#include "AdminModule.h"
#include "DevServer.h"
#include "session/Session.h"
#include "HostRuntime.h"
#include "Tray.h"
#include "InboxModule.h"
#include "MessageReactions.h"
#include "MessagingModule.h"
#include "VoiceModule.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QApplication>
#include <QPainter>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QQuickItem>
#include <QTemporaryDir>
#include <QUuid>

#include <functional>

using namespace velmora;

namespace {

// Runs the event loop until the condition holds; false on time-out.
bool waitFor(const std::function<bool()>& condition, int timeoutMs = 15000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

bool shoot(host::HostRuntime& runtime, const QDir& out, const QString& name)
{
    // Let pending polish and layout run before the frame is taken.
    QCoreApplication::processEvents();
    const QString path = out.filePath(name);
    const bool saved = runtime.window().grabWindow().save(path);
    qInfo().noquote() << (saved ? "wrote" : "could not write") << path;
    return saved;
}

// An object of the scene by name: items through the visual tree, and the objects (popups,
// dialogs) they own.
QObject* findInScene(QQuickItem* item, const QString& name)
{
    if (QObject* own = item->findChild<QObject*>(name, Qt::FindDirectChildrenOnly))
        return own;
    for (QQuickItem* child : item->childItems())
        if (QObject* found = findInScene(child, name))
            return found;
    return nullptr;
}

// Another seeded user's request to the service, answered as JSON (empty on failure).
QJsonObject serviceCall(QNetworkAccessManager& network, const QString& origin, const QByteArray& method, const QString& path,
                        const QJsonObject& body, const QString& token = {})
{
    QNetworkRequest request(QUrl(origin + QStringLiteral("/api") + path));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    if (!token.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    QNetworkReply* reply = network.sendCustomRequest(request, method, QJsonDocument(body).toJson(QJsonDocument::Compact));
    waitFor([reply] { return reply->isFinished(); });
    reply->deleteLater();
    if (reply->error() != QNetworkReply::NoError)
        qWarning().noquote() << "service call failed:" << method << path << reply->errorString();
    return QJsonDocument::fromJson(reply->readAll()).object();
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv); // the tray menu is a widget
    QLoggingCategory::setFilterRules(QStringLiteral("velmora.devserver.*.info=false"));
    const QDir out(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("shots"));
    QDir().mkpath(out.absolutePath());

    QTemporaryDir data;
    devserver::DevServerConfig config;
    config.dataDir = data.filePath(QStringLiteral("service"));
    config.seed = QStringLiteral("demo");
    devserver::DevServer service(config);
    QString error;
    if (!service.start(&error)) {
        qCritical().noquote() << "the local service did not start:" << error;
        return 1;
    }

    core::ClientEnvironment environment;
    environment.service = core::ServiceConfig{QUrl(service.origin()), QUrl(service.origin())};
    environment.localStoragePath = data.filePath(QStringLiteral("local-storage.json"));
    environment.credentialService = QStringLiteral("com.kivo.velmora.screenshots-") + QUuid::createUuid().toString(QUuid::Id128);
    host::HostRuntime runtime(environment);
    // The tray menu, kept in sync by the client as in the program (no icon is shown offscreen).
    host::Tray tray(runtime.window(), runtime.bridge().events());
    runtime.bridge().manage(&tray.state());
    if (!runtime.loadClient())
        return 1;
    runtime.window().resize(1440, 900);
    runtime.window().showMainWindow();
    core::ClientContext& client = runtime.client();

    bool ok = waitFor([&] { return client.started() && runtime.window().isExposed(); }) && shoot(runtime, out, "signin.png");

    core::SignInController* signIn = client.signIn();
    signIn->setIdentifier(QStringLiteral("demo"));
    signIn->setPassword(QStringLiteral("demo1234"));
    signIn->submit();
    auto* messaging = client.findChild<messaging::MessagingModule*>();
    const bool signedIn = waitFor([&] {
        if (!client.auth()->isAuthenticated() || client.page()->loading())
            return false;
        const QString serverId = messaging->store()->activeServerId();
        return !serverId.isEmpty() && messaging->store()->hasStructure(serverId) && messaging->members()->rowCount() > 0
               && messaging->channelTree()->rowCount() > 0;
    });
    if (!signedIn) {
        qCritical() << "the demo workspace did not load";
        return 1;
    }
    ok = shoot(runtime, out, "workspace.png") && ok;

    // The tray menu beside its status submenu, signed in with "busy" chosen in the tray.
    tray.handleMenuAction(QStringLiteral("presence_dnd"));
    if (waitFor([&] { return client.presence()->preference() == QLatin1String("dnd"); })) {
        QMenu& menu = tray.menu();
        QMenu* status = tray.state().statusMenu;
        menu.adjustSize();
        status->adjustSize();
        const QPixmap left = menu.grab(), right = status->grab();
        QImage image(left.width() + right.width() + 8, qMax(left.height(), right.height()), QImage::Format_ARGB32);
        image.fill(QColor(0x0b, 0x12, 0x20));
        QPainter painter(&image);
        painter.drawPixmap(0, 0, left);
        painter.drawPixmap(left.width() + 8, menu.actionGeometry(status->menuAction()).top(), right);
        painter.end();
        const bool saved = image.save(out.filePath(QStringLiteral("tray-menu.png")));
        qInfo().noquote() << (saved ? "wrote" : "could not write") << out.filePath(QStringLiteral("tray-menu.png"));
        ok = saved && ok;
    } else {
        qWarning() << "the tray's presence choice did not reach the client";
        ok = false;
    }
    client.presence()->setPresence(QStringLiteral("online"));

    // The open channel's timeline, with a message carrying markup characters and a link card.
    messaging::TimelineController* timeline = messaging->timeline();
    const QString channelId = messaging->store()->activeTextChannelId();
    client.api().messages.send(channelId, QStringLiteral("Release notes are up: https://notes.example.org/0.1 (tags like <b>this</b> stay text)"),
                               {}, {}, core::Json{{"url", "https://notes.example.org/0.1"}, {"siteName", "Velmora notes"},
                                                 {"title", "Velmora 0.1.0"}, {"description", "What changed in this release."}});
    const bool timelineShown = waitFor([&] {
        const auto* model = timeline->model();
        return timeline->channelId() == channelId && !model->loading() && model->rowCount() > 0
               && model->data(model->index(model->rowCount() - 1), messaging::TimelineModel::LinkPreviewRole).toMap().contains("url");
    });
    if (!timelineShown)
        qWarning() << "the timeline did not show the new message";
    waitFor([] { return false; }, 500); // images and the scroll to the newest message settle
    ok = shoot(runtime, out, "timeline.png") && timelineShown && ok;

    // The composer with a listed file and the mention list open.
    messaging::Composer* composer = messaging->composer();
    QFile sample(data.filePath(QStringLiteral("launch-plan.pdf")));
    if (sample.open(QIODevice::WriteOnly))
        sample.write(QByteArray(180 * 1024, 'x'));
    sample.close();
    composer->addFiles({sample.fileName()});
    composer->edit(QStringLiteral("Plan is ready @"), 15);
    ok = waitFor([&] { return !composer->suggestions().isEmpty(); }) && shoot(runtime, out, "composer.png") && ok;
    composer->reset();

    // Reactions under the newest message (the demo user's and Alice's, one shared), the emoji
    // picker, the search panel with results and the pins panel.
    {
        const auto* model = timeline->model();
        const QString newestId = model->data(model->index(model->rowCount() - 1), messaging::TimelineModel::MessageIdRole).toString();
        QNetworkAccessManager reactNetwork;
        const QString alice = serviceCall(reactNetwork, service.origin(), "POST", QStringLiteral("/auth/login"),
                                          {{"identifier", "alice"}, {"password", "alice1234"}})
                                  .value("accessToken")
                                  .toString();
        for (const char* emoji : {"\xF0\x9F\x8E\x89", "\xF0\x9F\x94\xA5"})
            serviceCall(reactNetwork, service.origin(), "PUT", QStringLiteral("/channels/%1/messages/%2/reactions/me").arg(channelId, newestId),
                        {{"unicodeEmoji", QString::fromUtf8(emoji)}}, alice);
        timeline->reactions()->toggle(newestId, {{QStringLiteral("unicodeEmoji"), QString::fromUtf8("\xF0\x9F\x8E\x89")}});
        timeline->reactions()->toggle(newestId, {{QStringLiteral("unicodeEmoji"), QString::fromUtf8("\xE2\x9C\x85")}});
        const bool reacted = waitFor([&] {
            return model->data(model->index(model->rowCount() - 1), messaging::TimelineModel::ReactionsRole).toList().size() == 3
                   && timeline->reactions()->pendingKeys().isEmpty();
        });
        waitFor([] { return false; }, 400);
        ok = shoot(runtime, out, "reactions.png") && reacted && ok;

        if (QObject* picker = findInScene(runtime.window().contentItem(), QStringLiteral("emojiPicker"))) {
            QMetaObject::invokeMethod(picker, "openAt", Q_ARG(QVariant, QVariant::fromValue<QObject*>(nullptr)));
            waitFor([&] { return !timeline->reactions()->customEmojisLoading(); });
            waitFor([] { return false; }, 400);
            ok = shoot(runtime, out, "emoji-picker.png") && ok;
            QMetaObject::invokeMethod(picker, "close");
        } else {
            qWarning() << "no emoji picker in the window";
            ok = false;
        }

        messaging::MessageSearch* search = messaging->search();
        search->setQuery(QStringLiteral("release"));
        const bool found = waitFor([&] { return !search->loading() && !search->results().isEmpty(); });
        waitFor([] { return false; }, 300);
        ok = shoot(runtime, out, "search.png") && found && ok;
        search->clear();

        timeline->togglePin(newestId);
        messaging::PinsPanel* pins = messaging->pins();
        pins->setOpen(true);
        const bool pinned = waitFor([&] { return !pins->loading() && !pins->messages().isEmpty(); });
        waitFor([] { return false; }, 300);
        ok = shoot(runtime, out, "pins.png") && pinned && ok;
        pins->setOpen(false);

        // Keyboard focus as Tab leaves it: on a channel of the sidebar, then on the newest message
        // (its actions shown) with its first action focused.
        QQuickItem* root = runtime.window().contentItem();
        if (auto* entry = qobject_cast<QQuickItem*>(findInScene(root, QStringLiteral("channelEntry_") + channelId))) {
            entry->forceActiveFocus(Qt::TabFocusReason);
            waitFor([] { return false; }, 200);
            ok = shoot(runtime, out, "focus-channel.png") && entry->hasActiveFocus() && ok;
        } else {
            qWarning() << "no channel entry in the sidebar";
            ok = false;
        }
        if (auto* list = qobject_cast<QQuickItem*>(findInScene(root, QStringLiteral("messageList")))) {
            list->forceActiveFocus(Qt::TabFocusReason);
            QVariant focused;
            if (auto* current = list->property("currentItem").value<QQuickItem*>())
                QMetaObject::invokeMethod(current, "focusActions", Q_RETURN_ARG(QVariant, focused));
            waitFor([] { return false; }, 300);
            ok = shoot(runtime, out, "focus-message-actions.png") && focused.toBool() && ok;
        } else {
            qWarning() << "no message list in the window";
            ok = false;
        }
        // Focus back to nowhere, so the later screens look as before.
        for (int i = 0; i < 10 && runtime.window().activeFocusItem() && runtime.window().activeFocusItem() != root; ++i)
            runtime.window().activeFocusItem()->setFocus(false);
    }

    // The voice stage of the server's first voice channel: waiting, then joined (the microphone is
    // a silent test source and remote audio plays nowhere, so no sound device is needed).
    auto* voiceModule = client.findChild<voice::VoiceModule*>();
    voice::RoomOptions room;
    room.playbackSink = QStringLiteral("fakesink");
    voice::MicrophoneOptions microphone;
    microphone.sourceOverride = QStringLiteral("audiotestsrc is-live=true wave=silence");
    voiceModule->engine()->setMediaOptions(room, microphone);
    QString voiceChannelId;
    for (const messaging::Channel& channel : messaging->store()->channels(messaging->store()->activeServerId()))
        if (channel.isVoice() && voiceChannelId.isEmpty())
            voiceChannelId = channel.id;
    const QString textChannelId = messaging->store()->activeTextChannelId();
    messaging->store()->setActiveChannel(voiceChannelId);
    waitFor([] { return false; }, 300);
    ok = shoot(runtime, out, "voice-stage.png") && ok;
    messaging->selection()->selectChannel(voiceChannelId);
    if (waitFor([&] { return voiceModule->store()->activeChannelId() == voiceChannelId && !voiceModule->store()->connecting(); }, 25000)) {
        // The dock's voice part (location, badge, buttons) and the voice users under the channel.
        waitFor([&] { return voiceModule->store()->connectionQuality() != QLatin1String("unknown"); }, 10000);
        // Earlier steps' toasts would cover the dock's voice buttons.
        client.toasts()->reset();
        ok = shoot(runtime, out, "voice-stage-joined.png") && ok;
        // Muted and deafened: the dock's buttons and the user's marks in the sidebar change.
        voiceModule->engine()->toggleMute();
        voiceModule->engine()->toggleDeafen();
        waitFor([&] { return voiceModule->store()->isDeafened() && voiceModule->store()->isMuted(); }, 5000);
        ok = shoot(runtime, out, "voice-dock-muted.png") && ok;
        voiceModule->engine()->toggleDeafen();
        voiceModule->engine()->toggleMute();
        waitFor([&] { return !voiceModule->store()->isDeafened() && !voiceModule->store()->isMuted(); }, 5000);

        // Screen sharing: the dialog as the dock's share button opens it. With an X display to
        // capture (DISPLAY set, e.g. under xvfb-run) also our source picker and the own share live
        // in the centre.
        QObject* share = voiceModule->property("screenShare").value<QObject*>();
        if (share) {
            QMetaObject::invokeMethod(share, "openDialog");
            waitFor([] { return false; }, 500);
            ok = shoot(runtime, out, "screen-share-dialog.png") && ok;
            if (share->property("supported").toBool() && share->property("canShare").toBool()) {
                QMetaObject::invokeMethod(share, "start");
                if (waitFor([&] { return share->property("pickerOpen").toBool(); }, 10000)) {
                    waitFor([] { return false; }, 500);
                    ok = shoot(runtime, out, "screen-share-picker.png") && ok;
                    const QVariantList sources = share->property("pickerSources").toList();
                    QMetaObject::invokeMethod(share, "choose", Q_ARG(QString, sources.value(0).toMap().value("id").toString()));
                    if (waitFor([&] { return share->property("watching").toBool(); }, 20000)) {
                        QObject* frames = share->property("watchedFrames").value<QObject*>();
                        waitFor([&] { return frames && frames->property("hasFrame").toBool(); }, 10000);
                        client.toasts()->reset();
                        waitFor([] { return false; }, 500);
                        ok = shoot(runtime, out, "screen-share-live.png") && ok;
                    } else {
                        qWarning() << "the screen share did not start";
                    }
                    QMetaObject::invokeMethod(share, "stop");
                    waitFor([&] { return !share->property("isLive").toBool(); }, 10000);
                }
            }
            QMetaObject::invokeMethod(share, "closeDialog");
        } else {
            qWarning() << "no screen-share controller";
            ok = false;
        }
    } else {
        qWarning() << "the voice channel was not joined";
    }
    voiceModule->engine()->leaveActiveVoiceSession();
    messaging->selection()->selectChannel(textChannelId);

    // The settings dialog on its audio section (opened as the dock's "Ayarlar" button does).
    if (QObject* dialog = findInScene(runtime.window().contentItem(), QStringLiteral("settingsDialog"))) {
        QMetaObject::invokeMethod(dialog, "openOn", Q_ARG(QVariant, QStringLiteral("audio")));
        waitFor([] { return false; }, 600);
        ok = shoot(runtime, out, "settings-audio.png") && ok;
        // Push to talk: the shortcut row and what became of its registration (no display or
        // portal here, so the desktop cannot hold a global shortcut).
        client.settings()->setVoiceActivationMode(QStringLiteral("push-to-talk"));
        waitFor([&] { return client.settings()->pushToTalkRegistrationStatus() != QLatin1String("idle"); }, 5000);
        waitFor([] { return false; }, 300);
        ok = shoot(runtime, out, "settings-audio-ptt.png") && ok;
        client.settings()->setVoiceActivationMode(QStringLiteral("open-mic"));
        // The profile and server sections (as the dock's name area and the side bar open them).
        for (const char* section : {"profile", "server"}) {
            QMetaObject::invokeMethod(dialog, "openOn", Q_ARG(QVariant, QString::fromLatin1(section)));
            waitFor([] { return false; }, 600);
            ok = shoot(runtime, out, QStringLiteral("settings-%1.png").arg(QLatin1String(section))) && ok;
        }
        QMetaObject::invokeMethod(dialog, "close");
    } else {
        qWarning() << "no settings dialog in the window";
        ok = false;
    }

    // The dock's presence menu, open over the bottom rail.
    if (QObject* menu = findInScene(runtime.window().contentItem(), QStringLiteral("dockPresencePopup"))) {
        QMetaObject::invokeMethod(menu, "open");
        waitFor([] { return false; }, 400);
        ok = shoot(runtime, out, "dock-presence-menu.png") && ok;
        QMetaObject::invokeMethod(menu, "close");
    } else {
        qWarning() << "no presence menu in the dock";
        ok = false;
    }

    // Another member's profile in the server's context, then the demo user's own.
    const QString serverId = messaging->store()->activeServerId();
    QString otherId;
    for (const messaging::ServerMember& member : messaging->store()->members(serverId))
        if (member.userId != client.auth()->user()->id && otherId.isEmpty() && !member.isBot)
            otherId = member.userId;
    for (const auto& [name, userId] : {std::pair{QStringLiteral("profile-member.png"), otherId},
                                       std::pair{QStringLiteral("profile-own.png"), client.auth()->user()->id}}) {
        client.profileModal()->openProfile(userId, serverId);
        const bool loaded = waitFor([&] { return !messaging->profileModal()->loading() && !messaging->profileModal()->summary().isEmpty(); });
        if (!loaded)
            qWarning() << "the profile did not load" << name;
        waitFor([] { return false; }, 400);
        ok = shoot(runtime, out, name) && loaded && ok;
        client.profileModal()->closeProfile();
    }

    messaging->openDialog(QStringLiteral("createJoin"));
    ok = shoot(runtime, out, "create-server.png") && ok;
    messaging->closeDialog();

    // The create-invite dialog of the active server (create right only: a 24-hour invite), then
    // of a server where the demo user may also manage invites, switched to permanent.
    messaging->requestAdminView(QStringLiteral("createInvite"), {{QStringLiteral("serverId"), messaging->store()->activeServerId()}});
    messaging::InviteDialog* inviteDialog = messaging->inviteDialog();
    bool inviteReady = waitFor([&] { return !inviteDialog->busy() && !inviteDialog->invite().isEmpty(); });
    ok = shoot(runtime, out, "invite-dialog.png") && inviteReady && ok;
    inviteDialog->close();
    for (const messaging::Server& server : messaging->store()->servers()) {
        if (!messaging->can(server.id, QStringLiteral("ManageInvites")) || !messaging->can(server.id, QStringLiteral("CreateInvites")))
            continue;
        inviteDialog->openFor(server.id);
        waitFor([&] { return !inviteDialog->busy(); });
        inviteDialog->setPermanent(true);
        inviteReady = waitFor([&] {
            return !inviteDialog->busy() && !inviteDialog->invite().isEmpty() && inviteDialog->invite().value(QStringLiteral("expiresAt")).isNull();
        });
        ok = shoot(runtime, out, "invite-dialog-permanent.png") && inviteReady && ok;
        inviteDialog->close();
        break;
    }

    // Administration on the server the demo user owns, so that the owner's entries show: the
    // server settings on the roles, logs, permissions, general, emojis and invites tabs, the member
    // popout of a member card, the member menu with its time-out dialog, and a channel's rule
    // editor. Then back to the server the shots below use.
    auto* admin = client.findChild<admin::AdminModule*>();
    QString ownedId;
    for (const messaging::Server& server : messaging->store()->servers())
        if (server.ownerId == client.auth()->user()->id && ownedId.isEmpty())
            ownedId = server.id;
    auto openServer = [&](const QString& id) {
        messaging->selection()->selectServer(id);
        return waitFor([&] {
            return messaging->store()->activeServerId() == id && messaging->store()->hasStructure(id)
                   && messaging->members()->rowCount() > 0 && messaging->channelTree()->rowCount() > 0;
        });
    };
    if (!openServer(ownedId)) {
        qWarning() << "the server the demo user owns did not open";
        ok = false;
    }
    QString ownedMemberId, ownedTextChannelId;
    for (const messaging::ServerMember& member : messaging->store()->members(ownedId))
        if (member.userId != client.auth()->user()->id && !member.isBot && ownedMemberId.isEmpty())
            ownedMemberId = member.userId;
    ownedTextChannelId = messaging->store()->activeTextChannelId();
    admin->openServerSettings(ownedId, QStringLiteral("roles"));
    waitFor([] { return false; }, 500);
    ok = shoot(runtime, out, "server-settings-roles.png") && ok;
    admin->showSettingsTab(QStringLiteral("moderation"));
    waitFor([&] { return !admin->records()->logsLoading(); });
    ok = shoot(runtime, out, "server-settings-logs.png") && ok;
    admin->showSettingsTab(QStringLiteral("permissions"));
    admin->permissionsTab()->setMode(QStringLiteral("channels"));
    waitFor([&] { return !admin->permissionsTab()->selectedId().isEmpty() && !admin->permissionsTab()->editor()->loading(); });
    admin->permissionsTab()->editor()->toggleDeny(QStringLiteral("everyone"), QStringLiteral("SendMessages"));
    waitFor([] { return false; }, 400);
    ok = shoot(runtime, out, "server-settings-permissions.png") && ok;

    // The General tab after a new icon and banner (drawn here, larger than they are sent), the
    // Emojis tab with two emojis made through the tab's own path, and the Invites tab's history.
    const auto drawPicture = [&](const QString& name, QSize size, const QColor& from, const QColor& to, const QString& mark) {
        QImage image(size, QImage::Format_ARGB32);
        QPainter painter(&image);
        QLinearGradient gradient(0, 0, size.width(), size.height());
        gradient.setColorAt(0, from);
        gradient.setColorAt(1, to);
        painter.fillRect(image.rect(), gradient);
        QFont font = painter.font();
        font.setPixelSize(std::min(size.width(), size.height()) / 2);
        font.setBold(true);
        painter.setFont(font);
        painter.setPen(QColor(255, 255, 255, 220));
        painter.drawText(image.rect(), Qt::AlignCenter, mark);
        painter.end();
        const QString path = data.filePath(name);
        image.save(path);
        return path;
    };
    admin::ServerCustomisation* customisation = admin->customisation();
    admin->openServerSettings(ownedId, QStringLiteral("general"));
    customisation->uploadIcon(drawPicture(QStringLiteral("lounge-icon.png"), {900, 700}, QColor("#14b8a6"), QColor("#1e3a8a"), QStringLiteral("VL")));
    customisation->uploadBackground(drawPicture(QStringLiteral("lounge-banner.png"), {2400, 900}, QColor("#0f766e"), QColor("#312e81"), QString()));
    const bool pictured = waitFor([&] {
        const messaging::Server* server = messaging->store()->server(ownedId);
        return server && !server->iconUrl.isEmpty() && !server->backgroundUrl.isEmpty() && !customisation->iconBusy()
               && !customisation->backgroundBusy();
    });
    if (!pictured)
        qWarning() << "the server's icon and banner did not arrive";
    waitFor([] { return false; }, 800); // the pictures load
    ok = shoot(runtime, out, "server-settings-general.png") && pictured && ok;

    admin::EmojiCatalogue* emojis = admin->emojis();
    admin->showSettingsTab(QStringLiteral("emojis"));
    for (const auto& [name, colour] : {std::pair{QStringLiteral("party_cat"), QColor("#f59e0b")}, std::pair{QStringLiteral("rocket"), QColor("#ef4444")}}) {
        waitFor([&] { return !emojis->creating(); });
        emojis->create(name, drawPicture(name + QStringLiteral(".png"), {256, 256}, colour, colour.darker(160), name.left(1).toUpper()));
    }
    const bool emojisShown = waitFor([&] { return !emojis->creating() && !emojis->loading() && emojis->localCount() == 2; });
    if (!emojisShown)
        qWarning() << "the emojis were not created";
    waitFor([] { return false; }, 500);
    ok = shoot(runtime, out, "server-settings-emojis.png") && emojisShown && ok;

    admin->showSettingsTab(QStringLiteral("invites"));
    const bool invitesShown = waitFor([&] { return !admin->invites()->loading() && !admin->invites()->invites().isEmpty(); });
    if (!invitesShown)
        qWarning() << "the invite history did not load";
    waitFor([] { return false; }, 300);
    ok = shoot(runtime, out, "server-settings-invites.png") && invitesShown && ok;
    admin->closeServerSettings();
    // The popout beside the member's card in the members panel.
    QRectF card(40, 140, 220, 48);
    if (auto* item = qobject_cast<QQuickItem*>(findInScene(runtime.window().contentItem(), QStringLiteral("memberCard_") + ownedMemberId)))
        card = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    messaging->openMemberPopout(ownedId, ownedMemberId, card, QStringLiteral("member-list"));
    waitFor([&] { return !admin->popout()->noteLoading(); });
    waitFor([] { return false; }, 400);
    ok = shoot(runtime, out, "member-popout.png") && ok;
    messaging->memberPopout()->closePopout();
    admin->moderation()->openMenu(ownedId, ownedMemberId, 300, 220);
    waitFor([] { return false; }, 300);
    ok = shoot(runtime, out, "member-menu.png") && ok;
    admin->moderation()->openDialog(QStringLiteral("timeout"));
    waitFor([] { return false; }, 300);
    ok = shoot(runtime, out, "moderation-timeout.png") && ok;
    admin->moderation()->closeDialog();
    admin->overrides()->open(ownedId, QStringLiteral("channel"), ownedTextChannelId);
    waitFor([&] { return !admin->overrides()->loading(); });
    admin->overrides()->addRoleRule(messaging->store()->roles(ownedId).value(0).id);
    admin->overrides()->toggleDeny(QStringLiteral("everyone"), QStringLiteral("SendMessages"));
    waitFor([] { return false; }, 300);
    ok = shoot(runtime, out, "channel-permissions.png") && ok;
    admin->overrides()->close();
    if (!openServer(serverId)) {
        qWarning() << "the first server did not open again";
        ok = false;
    }

    // The friends workspace from the home button: the demo user's newest conversation open, the
    // inbox beside it and the friends panel with the seeded requests.
    messaging::FriendsWorkspace* friends = messaging->friends();
    friends->goHome();
    const bool friendsShown = waitFor([&] {
        const auto* model = friends->timeline()->model();
        return !friends->openConversationId().isEmpty() && !model->loading() && model->rowCount() > 0
               && !friends->contacts().isEmpty();
    });
    if (!friendsShown)
        qWarning() << "the friends workspace did not show a conversation";
    waitFor([] { return false; }, 500); // the scroll to the newest message settles
    ok = shoot(runtime, out, "friends.png") && friendsShown && ok;

    // The direct conversation with Alice, which carries a server invite card.
    QString withAlice;
    for (const messaging::ConversationSummary& summary : friends->conversationsStore()->summaries())
        for (const messaging::ConversationMember& member : summary.members)
            if (!summary.isGroup() && member.user.username == QLatin1String("alice"))
                withAlice = summary.id;
    friends->selectConversation(withAlice);
    const bool inviteShown = waitFor([&] {
        const auto* model = friends->timeline()->model();
        return !withAlice.isEmpty() && friends->openConversationId() == withAlice && !model->loading() && model->rowCount() > 0
               && friends->inviteCard(QStringLiteral("nightshift")).value("state") == QLatin1String("ready");
    });
    if (!inviteShown)
        qWarning() << "the conversation with the invite did not show";
    waitFor([] { return false; }, 500);
    ok = shoot(runtime, out, "friends-invite.png") && inviteShown && ok;

    // A call in that conversation: Alice is in it (the inbox mark, her pill), then the demo user
    // calls from the conversation view's call button and is in the call (the dock names it).
    {
        QNetworkAccessManager callNetwork;
        const QString alice = serviceCall(callNetwork, service.origin(), "POST", QStringLiteral("/auth/login"),
                                          {{"identifier", "alice"}, {"password", "alice1234"}})
                                  .value("accessToken")
                                  .toString();
        serviceCall(callNetwork, service.origin(), "POST", QStringLiteral("/conversations/%1/voice/join").arg(withAlice), {}, alice);
        voice::ConversationCalls* calls = voiceModule->calls();
        const bool ringing = waitFor([&] { return calls->participantsOf(withAlice).size() == 1; });
        waitFor([] { return false; }, 300);
        ok = shoot(runtime, out, "conversation-call-waiting.png") && ringing && ok;
        calls->call(withAlice);
        const bool inCall = waitFor([&] { return calls->isInCall(withAlice) && calls->participantsOf(withAlice).size() >= 1; }, 25000);
        waitFor([&] { return voiceModule->store()->connectionQuality() != QLatin1String("unknown"); }, 10000);
        waitFor([] { return false; }, 400);
        ok = shoot(runtime, out, "conversation-call.png") && inCall && ok;
        calls->leave();
        serviceCall(callNetwork, service.origin(), "POST", QStringLiteral("/conversations/%1/voice/leave").arg(withAlice), {}, alice);
        waitFor([&] { return calls->participantsOf(withAlice).isEmpty(); });
        client.toasts()->reset();
    }

    // Alice writes while the demo user reads their conversation: a message in the group (an
    // unread badge in the inbox) and two mentions and a plain line in another channel of the
    // server (its unread and mention marks, the home badge, the centre's entries). In Turkish,
    // whose texts run longest.
    auto* inbox = client.findChild<messaging::InboxModule*>();
    QNetworkAccessManager network;
    const QString aliceToken = serviceCall(network, service.origin(), "POST", QStringLiteral("/auth/login"),
                                           {{"identifier", "alice"}, {"password", "alice1234"}})
                                   .value("accessToken")
                                   .toString();
    const QString demoId = client.auth()->user() ? client.auth()->user()->id : QString();
    QString groupId;
    for (const messaging::ConversationSummary& summary : friends->conversationsStore()->summaries())
        if (summary.isGroup() && groupId.isEmpty())
            groupId = summary.id;
    QString otherChannelId;
    for (const messaging::Channel& channel : messaging->store()->channels(messaging->store()->activeServerId()))
        if (channel.isText() && channel.id != textChannelId && otherChannelId.isEmpty())
            otherChannelId = channel.id;
    serviceCall(network, service.origin(), "POST", QStringLiteral("/conversations/%1/messages").arg(groupId),
                {{"content", "Cumartesi için kamp yerini ayırttım, herkes uygun mu?"}, {"attachments", QJsonArray()}}, aliceToken);
    const QJsonObject plain{{"content", "Sürüm notlarını bu akşam gözden geçirelim."}, {"replyToMessageId", QJsonValue::Null}, {"attachments", QJsonArray()}};
    serviceCall(network, service.origin(), "POST", QStringLiteral("/channels/%1/messages").arg(otherChannelId), plain, aliceToken);
    for (const QString& text : {QStringLiteral("<@%1> yayın listesini birlikte tamamlayabilir miyiz? Çarşamba gününe kadar bitmesi gerekiyor."),
                                QStringLiteral("<@%1> ekran görüntülerini de eklersen çok iyi olur.")}) {
        QJsonObject mention = plain;
        mention.insert("content", text.arg(demoId));
        serviceCall(network, service.origin(), "POST", QStringLiteral("/channels/%1/messages").arg(otherChannelId), mention, aliceToken);
    }
    const bool unreadShown = waitFor([&] {
        return inbox->notifications()->unreadCount() >= 3 && inbox->unread()->count(otherChannelId) >= 3
               && inbox->notifications()->conversationUnreadCount(groupId) > 0;
    });
    if (!unreadShown)
        qWarning() << "the new messages did not reach the demo user";
    client.i18n()->setPreference(QStringLiteral("tr"));
    waitFor([] { return false; }, 300);
    ok = shoot(runtime, out, "inbox-unread-tr.png") && unreadShown && ok;

    client.workspace()->setActiveWorkspace(QStringLiteral("server"));
    waitFor([] { return false; }, 300);
    ok = shoot(runtime, out, "unread-tr.png") && ok;

    inbox->centre()->setOpen(true);
    waitFor([] { return false; }, 400);
    ok = shoot(runtime, out, "notifications-tr.png") && ok;
    inbox->centre()->setOpen(false);

    // The bans tab after a ban with a reason (in Turkish, like the shots above).
    serviceCall(network, service.origin(), "PUT", QStringLiteral("/servers/%1/members/%2/ban").arg(serverId, otherId),
                {{"reason", "Tekrarlanan reklam bağlantıları"}, {"isActive", true}}, client.session().storedAccessToken());
    admin->openServerSettings(serverId, QStringLiteral("bans"));
    waitFor([&] { return !admin->records()->bansLoading() && !admin->records()->bans().isEmpty(); });
    ok = shoot(runtime, out, "server-settings-bans-tr.png") && ok;
    admin->closeServerSettings();
    // The start-up update screen over the whole stage: a download under way (3 %: the bar shows
    // its 8 % minimum) and the error with its retry, in Turkish and in English.
    core::StartupPhase& phase = *client.startupPhase();
    phase.set({QStringLiteral("downloading"), QStringLiteral("0.2.0"),
               client.i18n()->translate(QStringLiteral("app.updater.downloadProgressWithTotal"),
                                        QVariantMap{{QStringLiteral("downloaded"), QStringLiteral("1.4 MB")}, {QStringLiteral("total"), QStringLiteral("48.0 MB")}}),
               0.03, 1468006, 50331648});
    waitFor([] { return false; }, 300);
    ok = shoot(runtime, out, "update-downloading-tr.png") && ok;
    client.i18n()->setPreference(QStringLiteral("en"));
    phase.set({QStringLiteral("error"), QStringLiteral("0.2.0"), client.i18n()->translate(QStringLiteral("app.updater.downloadFailed")),
               0.41, 20635000, 50331648});
    waitFor([] { return false; }, 300);
    ok = shoot(runtime, out, "update-error.png") && ok;
    phase.set({QStringLiteral("checking"), {}, client.i18n()->translate(QStringLiteral("app.updater.startupChecking")), std::nullopt, 0,
               std::nullopt});
    waitFor([] { return false; }, 300);
    ok = shoot(runtime, out, "update-checking.png") && ok;
    phase.set({});

    // More servers than the rail has room for: the dock scrolls them and the user dock stays.
    for (int i = 1; i <= 24; ++i)
        serviceCall(network, service.origin(), "POST", QStringLiteral("/servers"), {{"name", QStringLiteral("Team %1").arg(i)}},
                    client.session().storedAccessToken());
    QFuture<QJsonValue> all = client.api().servers.getAll();
    waitFor([&] { return all.isFinished(); });
    QList<messaging::Server> servers;
    for (const QJsonValue& server : all.result().toArray())
        servers.append(messaging::Server::fromJson(server.toObject()));
    messaging->store()->setServers(servers);
    waitFor([] { return false; }, 300);
    ok = shoot(runtime, out, "dock-many-servers.png") && ok;
    return ok ? 0 : 1;
}
