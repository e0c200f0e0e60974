#pragma once

// Voice clients for tests: a signed-in client with messaging and voice whose media stays inside
// the process (the microphone is a test tone, the remote mix is read from the room), and the
// loudness of what a client hears.

#include "../messaging/MessagingTestSupport.h"

#include "VoiceModule.h"

#include <QTest>

#include <cmath>

namespace velmora::test {

// A signed-in client with messaging and voice whose media stays inside the process: the
// microphone is a tone and the remote mix goes to the room's mixedAudio signal.
struct VoiceClient : SignedIn {
    // A client inside a host passes the host's bridge.
    VoiceClient(devserver::testing::Harness& harness, const QString& name, double toneHz, core::HostBridge* bridge = nullptr)
        : SignedIn(harness, name, nullptr, {}, bridge)
    {
        voice = voice::installModule(*client, *module);
        voice::RoomOptions room;
        room.playbackSink = QStringLiteral("appsink");
        voice::MicrophoneOptions microphone;
        microphone.sourceOverride = QStringLiteral("audiotestsrc is-live=true wave=sine volume=0.4 freq=%1").arg(toneHz);
        voice->engine()->setMediaOptions(room, microphone);
    }
    voice::VoiceStore& store() const { return *voice->store(); }
    voice::VoiceEngine& engine() const { return *voice->engine(); }
    QStringList live() const
    {
        QStringList ids;
        for (const voice::VoiceParticipant& p : store().participants())
            ids.append(p.userId);
        ids.sort();
        return ids;
    }
    const voice::VoiceParticipant* participant(const QString& userId) const
    {
        for (const voice::VoiceParticipant& p : store().participants())
            if (p.userId == userId)
                return &p;
        return nullptr;
    }
    QStringList toasts() const
    {
        QStringList texts;
        core::ToastStore* toasts = client->toasts();
        for (int row = 0; row < toasts->rowCount(); ++row)
            texts.append(toasts->data(toasts->index(row), core::ToastStore::MessageRole).toString());
        return texts;
    }

    voice::VoiceModule* voice = nullptr;
};

// The loudness of the remote mix a client hears over the next window of audio (counted in
// samples delivered, not in wall time: a loaded machine delays the mix but cannot shorten the
// window). -1 when the room delivers no audio at all.
inline double mixLevel(voice::Room* room, int windowMs = 700)
{
    if (!room)
        return -1;
    double sum = 0;
    qint64 count = 0;
    const qint64 wanted = qint64(windowMs) * 48;
    const auto connection = QObject::connect(room, &voice::Room::mixedAudio, [&](const QList<float>& samples, qint64) {
        for (float s : samples)
            sum += double(s) * s;
        count += samples.size();
    });
    if (!QTest::qWaitFor([&] { return count >= wanted; }, windowMs + 10000))
        qWarning() << "the mix delivered" << count << "of" << wanted << "samples";
    QObject::disconnect(connection);
    return count ? std::sqrt(sum / double(count)) : -1;
}


} // namespace velmora::test
