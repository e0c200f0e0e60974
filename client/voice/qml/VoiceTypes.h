/*
 * Gives the voice module's C++ types their QML names through foreign gadgets. Voice is a singleton
 * whose create looks up the voice module attached to the asking engine. The other types can only
 * reach QML as objects handed out by that module, so QML cannot create them.
 */
#pragma once

#include "ClientContext.h"
#include "VoiceModule.h"
#include "qml/ClientRegistry.h"

#include <QQmlEngine>
#include <QtQml/qqmlregistration.h>

// QML names of the voice types. `Voice` is the per-engine singleton: the voice module of the client
// attached to the engine.
struct VoiceSingleton {
    Q_GADGET
    QML_FOREIGN(velmora::voice::VoiceModule)
    QML_NAMED_ELEMENT(Voice)
    QML_SINGLETON

public:
    static velmora::voice::VoiceModule* create(QQmlEngine* engine, QJSEngine*)
    {
        // Each engine gets the module attached to it; this code makes no new one.
        return velmora::core::attachedModule<velmora::voice::VoiceModule>(engine);
    }
};

struct VoiceStoreForeign {
    // Registered uncreatable with the given message, so QML can name the type but not instantiate
    // it.
    Q_GADGET
    QML_FOREIGN(velmora::voice::VoiceStore)
    QML_NAMED_ELEMENT(VoiceStore)
    QML_UNCREATABLE("owned by the voice module")
};

struct ScreenShareControllerForeign {
    Q_GADGET
    QML_FOREIGN(velmora::voice::ScreenShareController)
    QML_NAMED_ELEMENT(ScreenShareController)
    QML_UNCREATABLE("owned by the voice module")
};

struct ConversationCallsForeign {
    Q_GADGET
    QML_FOREIGN(velmora::voice::ConversationCalls)
    QML_NAMED_ELEMENT(ConversationCalls)
    QML_UNCREATABLE("owned by the voice module")
};

struct AudioSettingsForeign {
    Q_GADGET
    QML_FOREIGN(velmora::voice::AudioSettings)
    QML_NAMED_ELEMENT(AudioSettings)
    QML_UNCREATABLE("owned by the voice module")
};
