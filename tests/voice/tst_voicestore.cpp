// The voice store's actions, the join grant's defaults, the resume record and the card colour.

#include "session/Accelerator.h"
#include "session/VoiceRecords.h"
#include "session/VoiceStore.h"
#include "storage/SessionStorage.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

using namespace velmora::voice;

namespace {
// Builds a participant whose display name is the upper-cased id, so later checks can tell whether
// a profile patch replaced it (for example "b" still shows as "B"). Both flags default to false.
VoiceParticipant person(const QString& id, bool muted = false, bool speaking = false)
{
    VoiceParticipant p;
    p.userId = id;
    p.displayName = id.toUpper();
    p.isMuted = muted;
    p.isSpeaking = speaking;
    return p;
}

// Reduces a list to its user ids in order, so comparisons check order and membership but ignore
// flags and names.
QStringList ids(const ParticipantList& list)
{
    QStringList out;
    for (const VoiceParticipant& p : list)
        out.append(p.userId);
    return out;
}

// Puts the store into a scope: "channel" (c1), "conversation" (d1) or "" (none).
void enterScope(VoiceStore& store, const QString& scope)
{
    // Any other value, including the empty string, leaves the store with no scope, which the "no
    // scope" data rows rely on.
    if (scope == VoiceStore::kChannel)
        store.setActiveChannel(QStringLiteral("c1"));
    else if (scope == VoiceStore::kConversation)
        store.setActiveConversation(QStringLiteral("d1"));
}

// Reads the stored list back under the same fixed ids that enterScope uses. Any scope other than
// channel falls through to the conversation map, so callers pass only channel or conversation.
ParticipantList scopeList(const VoiceStore& store, const QString& scope)
{
    if (scope == VoiceStore::kChannel)
        return store.channelParticipants().value(QStringLiteral("c1"));
    return store.conversationParticipants().value(QStringLiteral("d1"));
}
} // namespace

// Qt Test fixture: each private slot is a test, and a slot with a matching _data slot runs once
// per row added there, reading that row's columns by name with QFETCH.
class TestVoiceStore : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Capturing a push-to-talk shortcut from key presses: what is accepted, refused or cancels.
    void shortcutCapture_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("accelerator"); // empty: not accepted
        QTest::addColumn<QString>("message");
        // Local ints let the Qt modifier flags combine with | into a plain int that matches the
        // int column type.
        const int ctrl = Qt::ControlModifier, meta = Qt::MetaModifier, alt = Qt::AltModifier, shift = Qt::ShiftModifier;
        QTest::newRow("letter with all modifiers") << int(Qt::Key_V) << (ctrl | alt | shift) << "CommandOrControl+Alt+Shift+V" << "";
        // Meta yields the same CommandOrControl token as Control, so both modifiers map to one
        // accelerator.
        QTest::newRow("meta counts as control") << int(Qt::Key_K) << meta << "CommandOrControl+K" << "";
        QTest::newRow("digit alone") << int(Qt::Key_7) << 0 << "7" << "";
        QTest::newRow("F1") << int(Qt::Key_F1) << shift << "Shift+F1" << "";
        QTest::newRow("F12") << int(Qt::Key_F12) << 0 << "F12" << "";
        QTest::newRow("space") << int(Qt::Key_Space) << alt << "Alt+Space" << "";
        QTest::newRow("arrow") << int(Qt::Key_Left) << ctrl << "CommandOrControl+Left" << "";
        QTest::newRow("return is Enter") << int(Qt::Key_Return) << alt << "Alt+Enter" << "";
        QTest::newRow("page down") << int(Qt::Key_PageDown) << 0 << "PageDown" << "";
        QTest::newRow("escape with a modifier is a key") << int(Qt::Key_Escape) << shift << "Shift+Escape" << "";
        // Only Escape with no modifier cancels; the row above shows that Escape with Shift is
        // accepted as an ordinary shortcut.
        QTest::newRow("plain escape cancels") << int(Qt::Key_Escape) << 0 << "" << "pushToTalk.captureCancelled";
        // A lone modifier key arrives with its own modifier flag already set, which is why the
        // modifier column repeats the key.
        QTest::newRow("shift alone") << int(Qt::Key_Shift) << shift << "" << "pushToTalk.primaryKeyRequired";
        QTest::newRow("control alone") << int(Qt::Key_Control) << ctrl << "" << "pushToTalk.primaryKeyRequired";
        QTest::newRow("punctuation") << int(Qt::Key_Exclam) << shift << "" << "pushToTalk.unsupportedKey";
        QTest::newRow("media key") << int(Qt::Key_VolumeUp) << 0 << "" << "pushToTalk.unsupportedKey";
    }
    void shortcutCapture()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QString, accelerator);
        QFETCH(QString, message);
        // The expected results assume an empty accelerator with a message key whenever the key is
        // not accepted, and an accelerator with an empty message key when it is.
        const ShortcutCapture result = captureShortcut(key, modifiers);
        QCOMPARE(result.accelerator, accelerator);
        // Ties the outcome to the accelerator column: Accepted exactly when an accelerator is
        // expected, so a refusal or cancel that still returns an accelerator fails here.
        QCOMPARE(result.outcome == ShortcutCapture::Outcome::Accepted, !accelerator.isEmpty());
        QCOMPARE(result.messageKey(), message);
    }

    void shortcutDisplay_data()
    {
        QTest::addColumn<QString>("accelerator");
        QTest::addColumn<bool>("macOS");
        QTest::addColumn<QString>("shown");
        // Outside macOS the tokens are joined with " + " and CommandOrControl reads as Ctrl; on
        // macOS it reads as Cmd and Alt as Option.
        QTest::newRow("default elsewhere") << "Alt+Shift+V" << false << "Alt + Shift + V";
        QTest::newRow("control elsewhere") << "CommandOrControl+Alt+F5" << false << "Ctrl + Alt + F5";
        QTest::newRow("control on macOS") << "CommandOrControl+Alt+F5" << true << "Cmd + Option + F5";
        // A single key passes through unchanged, and an empty accelerator stays empty rather than
        // gaining separators.
        QTest::newRow("one key") << "Space" << true << "Space";
        QTest::newRow("none") << "" << false << "";
    }
    void shortcutDisplay()
    {
        QFETCH(QString, accelerator);
        QFETCH(bool, macOS);
        QFETCH(QString, shown);
        QCOMPARE(formatShortcut(accelerator, macOS), shown);
    }

    // The dock's voice badge: every row of its table, with both scope words.
    void voiceBadge_data()
    {
        QTest::addColumn<QString>("scope");
        QTest::addColumn<bool>("connecting");
        QTest::addColumn<QString>("quality");
        QTest::addColumn<int>("bars");
        QTest::addColumn<QString>("style");
        QTest::addColumn<QString>("tooltip");
        // With no scope, or while connecting, the badge shows zero bars and the neutral style
        // whatever the quality says.
        QTest::newRow("not in voice") << "" << false << "excellent" << 0 << "neutral" << "Ses sunucusu • bağlı değil";
        QTest::newRow("connecting a call") << "conversation" << true << "excellent" << 0 << "neutral" << "Ses sunucusu • bağlanıyor";
        // Bars follow quality: excellent 4, good 3, poor 2, unknown 1, reconnecting 0, and lost
        // shows 4 bars with the offline style. The tooltip's prefix follows the scope, as the
        // conversation rows show against the channel rows.
        QTest::newRow("excellent") << "channel" << false << "excellent" << 4 << "online" << "Ses sunucusu • çok iyi";
        QTest::newRow("good") << "channel" << false << "good" << 3 << "online" << "Ses sunucusu • iyi";
        QTest::newRow("poor, in a call") << "conversation" << false << "poor" << 2 << "online" << "Sesli sohbet • zayıf";
        QTest::newRow("rejoining after a loss") << "channel" << false << "reconnecting" << 0 << "neutral" << "Ses sunucusu • yeniden bağlanılıyor";
        QTest::newRow("lost") << "channel" << false << "lost" << 4 << "offline" << "Ses sunucusu • bağlantı koptu";
        QTest::newRow("unknown") << "conversation" << false << "unknown" << 1 << "neutral" << "Sesli sohbet • ölçülüyor";
        // An unrecognised quality string gets the same bars, style and text as "unknown".
        QTest::newRow("unexpected value") << "channel" << false << "bogus" << 1 << "neutral" << "Ses sunucusu • ölçülüyor";
    }
    void voiceBadge()
    {
        QFETCH(QString, scope);
        QFETCH(bool, connecting);
        QFETCH(QString, quality);
        QFETCH(int, bars);
        QFETCH(QString, style);
        QFETCH(QString, tooltip);
        // VoiceBadge is compared as a whole, so it needs equality and brace construction in the
        // order bars, style, tooltip; the extra parentheses stop the braces' commas from splitting
        // the QCOMPARE macro arguments.
        QCOMPARE(voiceBadgeFor(scope, connecting, quality), (VoiceBadge{bars, style, tooltip}));
    }

    // Channel and conversation scopes exclude each other: entering one clears the other's id, and
    // an empty conversation id leaves no scope at all.
    void scopeSwitchesClearTheOtherId()
    {
        VoiceStore store;
        store.setActiveChannel(QStringLiteral("c1"));
        store.setActiveConversation(QStringLiteral("d1"));
        QCOMPARE(store.activeScope(), QStringLiteral("conversation"));
        QCOMPARE(store.activeChannelId(), QString());
        store.setActiveConversation(QString());
        QCOMPARE(store.activeScope(), QString());
        QCOMPARE(store.activeConversationId(), QString());
    }

    void liveListMirrorsIntoTheActiveScope_data()
    {
        QTest::addColumn<QString>("scope");
        QTest::newRow("channel") << VoiceStore::kChannel;
        QTest::newRow("conversation") << VoiceStore::kConversation;
        QTest::newRow("no scope") << QString();
    }
    // Runs the same list actions in each scope to show the live list is mirrored into that scope's
    // stored list, while with no scope both stored maps stay untouched.
    void liveListMirrorsIntoTheActiveScope()
    {
        QFETCH(QString, scope);
        VoiceStore store;
        enterScope(store, scope);
        store.setParticipants({person("a"), person("b")});
        QCOMPARE(ids(store.participants()), QStringList({"a", "b"}));

        // A rejoin of the same user moves him to the end of both lists instead of doubling him.
        store.addParticipant(person("a", true));
        QCOMPARE(ids(store.participants()), QStringList({"b", "a"}));
        QVERIFY(store.participants().last().isMuted);

        // A patch carries only the fields it sets; here only isSpeaking, so b's other fields keep
        // their values.
        ParticipantPatch speaking;
        speaking.isSpeaking = true;
        store.updateParticipant(QStringLiteral("b"), speaking);
        // After the rejoin moved a to the end, b is first, so this confirms the patch found b by
        // id rather than by position.
        QVERIFY(store.participants().first().isSpeaking);

        store.removeParticipant(QStringLiteral("a"));
        QCOMPARE(ids(store.participants()), QStringList({"b"}));
        // With no scope nothing is mirrored, so both maps stay empty even after four changes to
        // the live list.
        if (scope.isEmpty()) {
            QVERIFY(store.channelParticipants().isEmpty());
            QVERIFY(store.conversationParticipants().isEmpty());
        } else {
            QCOMPARE(scopeList(store, scope), store.participants());
        }
    }

    // Entering a scope does not copy an existing live list into the map; the first update in that
    // scope then seeds the map from the live list with the patch already applied.
    void updateOnAMissingScopeListAdoptsTheLiveList()
    {
        VoiceStore store;
        store.setParticipants({person("a"), person("b")}); // no scope yet: nothing mirrored
        store.setActiveChannel(QStringLiteral("c1"));
        // contains, rather than an emptiness check, shows that no entry exists for c1 at all.
        QVERIFY(!store.channelParticipants().contains(QStringLiteral("c1")));
        ParticipantPatch muted;
        muted.isMuted = true;
        store.updateParticipant(QStringLiteral("a"), muted);
        QCOMPARE(store.channelParticipants().value(QStringLiteral("c1")), store.participants());
        QVERIFY(store.channelParticipants().value(QStringLiteral("c1")).first().isMuted);

        // With a list in place only matching entries change; others in it are kept as they are.
        store.upsertChannelParticipant(QStringLiteral("c1"), person("z"));
        // b's patch lands at index 1 of the stored list, and z, which the live list never had,
        // stays where the upsert appended it.
        store.updateParticipant(QStringLiteral("b"), muted);
        QCOMPARE(ids(store.channelParticipants().value(QStringLiteral("c1"))), QStringList({"a", "b", "z"}));
        QVERIFY(store.channelParticipants().value(QStringLiteral("c1")).at(1).isMuted);
    }

    // A snapshot names the ids it covers: each named id takes its list from the map, a named id
    // missing from the map gets an empty list instead of being dropped, and ids not named keep
    // their lists.
    void snapshotsReplaceOnlyTheNamedIds()
    {
        VoiceStore store;
        store.setChannelParticipantsSnapshot({"c1", "c2"}, {{"c1", {person("a")}}, {"c2", {person("b")}}});
        store.setChannelParticipantsSnapshot({"c2", "c3"}, {{"c3", {person("c")}}});
        // c1 was not named in the second snapshot, so it still holds a from the first one.
        QCOMPARE(ids(store.channelParticipants().value("c1")), QStringList({"a"}));
        QVERIFY(store.channelParticipants().contains("c2"));
        QVERIFY(store.channelParticipants().value("c2").isEmpty());
        QCOMPARE(ids(store.channelParticipants().value("c3")), QStringList({"c"}));

        // Upsert works like addParticipant for one channel: a new user is appended, and an
        // existing one is moved to the end with the new fields.
        store.upsertChannelParticipant("c1", person("b"));
        store.upsertChannelParticipant("c1", person("a", true));
        QCOMPARE(ids(store.channelParticipants().value("c1")), QStringList({"b", "a"}));
        store.removeChannelParticipant("c1", "b");
        QCOMPARE(ids(store.channelParticipants().value("c1")), QStringList({"a"}));
    }

    // A profile patch by user id reaches the live list, every stored channel and conversation
    // list, and the screen share list, leaving other users alone.
    void profileChangesReachEveryList()
    {
        VoiceStore store;
        store.setActiveChannel("c1");
        store.setParticipants({person("a")});
        // d9 is not the active scope, so this shows that stored lists outside the scope are
        // updated too.
        store.setConversationParticipantsSnapshot({"d9"}, {{"d9", {person("a"), person("b")}}});
        // ScreenShareEntry is brace-initialised in field order; its second field is the display
        // name the profile change is checked against.
        store.setScreenShares({{"a", "A", "A share", "Screen", false}});
        ParticipantPatch profile;
        profile.displayName = QStringLiteral("Ada");
        profile.avatarUrl = QStringLiteral("https://cdn.example/ada.png");
        store.updateUserProfile("a", profile);
        QCOMPARE(store.participants().first().displayName, QStringLiteral("Ada"));
        QCOMPARE(store.channelParticipants().value("c1").first().avatarUrl, profile.avatarUrl);
        QCOMPARE(store.conversationParticipants().value("d9").first().displayName, QStringLiteral("Ada"));
        // b keeps the upper-cased id from person, so only a's entries changed.
        QCOMPARE(store.conversationParticipants().value("d9").last().displayName, QStringLiteral("B"));
        QCOMPARE(store.screenShares().first().displayName, QStringLiteral("Ada"));
    }

    // Removing a participant also drops his screen share, and clears the watched share only when
    // it was his.
    void watchedShareFollowsItsSharer_data()
    {
        QTest::addColumn<QString>("watched");
        QTest::addColumn<QString>("removed");
        QTest::addColumn<QString>("expectedWatched");
        QTest::addColumn<QStringList>("expectedSharers");
        QTest::newRow("watched sharer leaves") << "a" << "a" << "" << QStringList{"b"};
        QTest::newRow("other sharer leaves") << "a" << "b" << "a" << QStringList{"a"};
        // c has no share, so both the share list and the watched share stay as they were.
        QTest::newRow("non-sharer leaves") << "b" << "c" << "b" << QStringList{"a", "b"};
    }
    void watchedShareFollowsItsSharer()
    {
        QFETCH(QString, watched);
        QFETCH(QString, removed);
        QFETCH(QString, expectedWatched);
        QFETCH(QStringList, expectedSharers);
        VoiceStore store;
        store.setActiveChannel("c1");
        store.setParticipants({person("a"), person("b"), person("c")});
        store.setScreenShares({{"a", "A", {}, {}, false}, {"b", "B", {}, {}, false}});
        // setActiveScreenShare takes the sharer's user id.
        store.setActiveScreenShare(watched);
        store.removeParticipant(removed);
        QCOMPARE(store.activeScreenShareUserId(), expectedWatched);
        QStringList sharers;
        for (const ScreenShareEntry& share : store.screenShares())
            sharers.append(share.userId);
        QCOMPARE(sharers, expectedSharers);

        // A new share list drops a watched share whose user stopped sharing.
        store.setScreenShares({{"c", "C", {}, {}, false}});
        QCOMPARE(store.activeScreenShareUserId(), QString());
    }

    // resetConnection clears the session's state but keeps the stored channel and conversation
    // lists; resetAll drops those as well.
    void resetsKeepOrDropTheSnapshots()
    {
        VoiceStore store;
        store.setActiveChannel("c1");
        store.setRoom(&store);
        store.setParticipants({person("a")});
        store.setConversationParticipantsSnapshot({"d1"}, {{"d1", {person("b")}}});
        store.setMuted(true);
        store.setManualMutePreference(true);
        store.setPushToTalkPressed(true);
        store.setDeafened(true);
        store.setConnecting(true);
        store.setConnectionQuality("good");
        store.setSessionPublishCapabilities(true, true);
        store.setScreenShareStarting(true);
        store.setScreenSharePreferences({"720p", 60, true, "motion"});

        store.resetConnection();
        QCOMPARE(store.activeScope(), QString());
        QCOMPARE(store.room(), nullptr);
        QVERIFY(store.participants().isEmpty());
        QVERIFY(!store.isMuted() && !store.manualMutePreference() && !store.pushToTalkPressed());
        QVERIFY(!store.isDeafened() && !store.connecting());
        QVERIFY(!store.canPublishMicrophone() && !store.canShareScreen() && !store.screenShareStarting());
        // After the reset the quality reads "unknown", not empty, and the preferences must equal a
        // default-constructed value, which needs ScreenSharePreferences equality.
        QCOMPARE(store.connectionQuality(), QStringLiteral("unknown"));
        QCOMPARE(store.screenSharePreferences(), ScreenSharePreferences{});
        // The snapshots survive the reset, including c1's list that had been mirrored from the
        // live list.
        QCOMPARE(ids(store.channelParticipants().value("c1")), QStringList({"a"}));
        QCOMPARE(ids(store.conversationParticipants().value("d1")), QStringList({"b"}));

        // The spy is created after resetConnection, so it counts only resetAll's emissions, which
        // must be exactly one.
        QSignalSpy channels(&store, &VoiceStore::channelParticipantsChanged);
        store.resetAll();
        QVERIFY(store.channelParticipants().isEmpty());
        QVERIFY(store.conversationParticipants().isEmpty());
        QCOMPARE(channels.count(), 1);
    }

    // A setter given the value it holds, or an action that finds nothing to change, emits nothing.
    void unchangedValuesEmitNothing()
    {
        // The setup runs before the spies exist; every later call repeats a value already held or
        // targets nothing, so any emission would be a needless change notification.
        VoiceStore store;
        store.setActiveChannel("c1");
        store.setParticipants({person("a")});
        store.setChannelParticipantsSnapshot({"c2"}, {{"c2", {person("b")}}});
        store.setMuted(true);
        QSignalSpy scope(&store, &VoiceStore::activeScopeChanged);
        QSignalSpy live(&store, &VoiceStore::participantsChanged);
        QSignalSpy channels(&store, &VoiceStore::channelParticipantsChanged);
        QSignalSpy flags(&store, &VoiceStore::flagsChanged);
        QSignalSpy shares(&store, &VoiceStore::screenSharesChanged);

        store.setActiveChannel("c1");
        store.setParticipants({person("a")});
        // Re-adding a with identical fields emits nothing, although a rejoin with different fields
        // moves him to the end, as the live list test shows.
        store.addParticipant(person("a"));
        store.removeParticipant("nobody");
        ParticipantPatch same;
        same.isMuted = false;
        // A patch whose fields already match, here isMuted false on an unmuted user, counts as no
        // change.
        store.updateParticipant("a", same);
        store.setChannelParticipantsSnapshot({"c2"}, {{"c2", {person("b")}}});
        store.removeChannelParticipant("c2", "nobody");
        store.setMuted(true);
        // The quality and capabilities given here match a new store's values, as the expected
        // values after resetConnection show, so they must not raise flagsChanged.
        store.setConnectionQuality("unknown");
        store.setSessionPublishCapabilities(false, false);
        // An empty share list on a store that has none, and an empty watched id when none is
        // watched.
        store.setScreenShares({});
        store.setActiveScreenShare({});

        QCOMPARE(scope.count(), 0);
        QCOMPARE(live.count(), 0);
        QCOMPARE(channels.count(), 0);
        QCOMPARE(flags.count(), 0);
        QCOMPARE(shares.count(), 0);
    }

    // When the grant omits a permission, the microphone defaults to allowed for both kinds of
    // room, but screen sharing defaults to allowed only for channels; explicit values override the
    // defaults.
    void joinGrantDefaults_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("conversation");
        QTest::addColumn<bool>("canSpeak");
        QTest::addColumn<bool>("canShare");
        QTest::newRow("channel, nothing said") << QByteArray("{}") << false << true << true;
        QTest::newRow("call, nothing said") << QByteArray("{}") << true << true << false;
        QTest::newRow("call allows sharing") << QByteArray(R"({"canShareScreen":true})") << true << true << true;
        QTest::newRow("listen only") << QByteArray(R"({"canPublishMicrophone":false,"canShareScreen":false})") << false << false << false;
    }
    void joinGrantDefaults()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, conversation);
        QFETCH(bool, canSpeak);
        QFETCH(bool, canShare);
        // QJsonDocument::fromJson followed by object() yields an empty object when the text is not
        // a JSON object, so such input would read as all defaults.
        const VoiceJoinGrant grant = VoiceJoinGrant::fromJson(QJsonDocument::fromJson(json).object(), conversation);
        QCOMPARE(grant.canPublishMicrophone, canSpeak);
        QCOMPARE(grant.canShareScreen, canShare);
    }

    // Participants from a grant start neither muted nor speaking whatever the JSON says; a null
    // display name falls back to the user id and a null avatar to an empty string.
    void grantParticipantsStartQuiet()
    {
        const QJsonObject json = QJsonDocument::fromJson(R"({"url":"ws:relay","token":"t","participants":[
            {"userId":"u1","displayName":"Ada","avatarUrl":"/avatars/a.png","isMuted":true,"isSpeaking":true},
            {"userId":"u2","displayName":null,"avatarUrl":null}]})").object();
        const VoiceJoinGrant grant = VoiceJoinGrant::fromJson(json, false);
        QCOMPARE(grant.participants.size(), 2);
        QVERIFY(!grant.participants[0].isMuted && !grant.participants[0].isSpeaking);
        QCOMPARE(grant.participants[0].avatarUrl, QStringLiteral("/avatars/a.png"));
        QCOMPARE(grant.participants[1].displayName, QStringLiteral("u2")); // no name: the user id
        QCOMPARE(grant.participants[1].avatarUrl, QString());
    }

    // A stored record needs a scope of channel or conversation and a non-blank string room id; the
    // server id is optional, and null, blank or non-string values read as none without rejecting
    // the record.
    void resumeRecordReading_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("serverId");
        QTest::newRow("channel") << R"({"scope":"channel","roomId":"c1","serverId":"s1"})" << true << "s1";
        QTest::newRow("conversation, null server") << R"({"scope":"conversation","roomId":"d1","serverId":null})" << true << "";
        QTest::newRow("blank server reads as none") << R"({"scope":"channel","roomId":"c1","serverId":"  "})" << true << "";
        QTest::newRow("numeric server reads as none") << R"({"scope":"channel","roomId":"c1","serverId":7})" << true << "";
        QTest::newRow("unknown scope") << R"({"scope":"server","roomId":"c1"})" << false << "";
        QTest::newRow("blank room") << R"({"scope":"channel","roomId":" "})" << false << "";
        QTest::newRow("numeric room") << R"({"scope":"channel","roomId":5})" << false << "";
        // Text that is not JSON, or JSON that is not an object, yields no record.
        QTest::newRow("not JSON") << "{scope:" << false << "";
        QTest::newRow("array") << R"(["channel","c1"])" << false << "";
    }
    void resumeRecordReading()
    {
        QFETCH(QString, stored);
        QFETCH(bool, valid);
        QFETCH(QString, serverId);
        // A fresh storage for each row keeps one row's record from leaking into the next.
        velmora::core::SessionStorage storage;
        // The key must match the one VoiceResumeRecord reads and writes, which the round-trip test
        // checks in the stored text itself.
        storage.setItem(QStringLiteral("velmora.voice.resume"), stored);
        const auto record = VoiceResumeRecord::read(storage);
        QCOMPARE(record.has_value(), valid);
        if (valid)
            QCOMPARE(record->serverId, serverId);
    }

    void resumeRecordRoundTrips()
    {
        velmora::core::SessionStorage storage;
        // Fields in order are scope, room id and server id, with the server id left empty.
        const VoiceResumeRecord record{"channel", "c1", {}};
        record.write(storage);
        // Comparing optionals needs VoiceResumeRecord equality; a match shows that write and read
        // agree field by field.
        QCOMPARE(VoiceResumeRecord::read(storage), std::optional(record));
        // An empty server id is written as JSON null rather than as an empty string.
        QVERIFY(storage.getItem("velmora.voice.resume")->contains(R"("serverId":null)"));
        VoiceResumeRecord::remove(storage);
        // After remove, read returns an empty optional, the same result as a never-written key.
        QVERIFY(!VoiceResumeRecord::read(storage));
    }

    // Expected colours are fixed outputs of avatarColorFor; three rows (the empty id, the
    // non-ASCII id and the out-of-range sum) all expect #4b8eff.
    void avatarColour_data()
    {
        QTest::addColumn<QString>("userId");
        QTest::addColumn<QString>("colour");
        QTest::newRow("empty") << "" << "#4b8eff";
        QTest::newRow("one letter") << "a" << "#5a78c9";
        QTest::newRow("uuid") << "3f2b8c1e-5d7a-4e9b-8c6d-2a1f0e9b7c4d" << "#44629d";
        QTest::newRow("non-ASCII") << "ğüşİ" << "#4b8eff";
        // The running sum leaves the 32-bit range here; wrapping it would pick #44629d.
        QTest::newRow("sum beyond 32 bits") << "u4x-7bbc" << "#4b8eff";
        QTest::newRow("negative hash") << "u6x-b99a" << "#6f88c9";
    }
    void avatarColour()
    {
        QFETCH(QString, userId);
        QFETCH(QString, colour);
        QCOMPARE(avatarColorFor(userId), colour);
    }
};

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication, so no GUI is needed; the moc include
// supplies the Q_OBJECT metadata for a class defined in a .cpp file.
QTEST_GUILESS_MAIN(TestVoiceStore)
#include "tst_voicestore.moc"
