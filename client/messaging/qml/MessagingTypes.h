#pragma once

#include "ClientContext.h"
#include "Composer.h"
#include "MessageReactions.h"
#include "MessagingModule.h"
#include "qml/ClientRegistry.h"

#include <QQmlEngine>
#include <QtQml/qqmlregistration.h>

// QML names of the messaging types. `Messaging` is the per-engine singleton: the module object of
// the client attached to the engine.
struct MessagingSingleton {
    Q_GADGET
    QML_FOREIGN(velmora::messaging::MessagingModule)
    QML_NAMED_ELEMENT(Messaging)
    QML_SINGLETON

public:
    static velmora::messaging::MessagingModule* create(QQmlEngine* engine, QJSEngine*)
    {
        return velmora::core::attachedModule<velmora::messaging::MessagingModule>(engine);
    }
};

struct ServersStoreForeign {
    Q_GADGET
    QML_FOREIGN(velmora::messaging::ServersStore)
    QML_NAMED_ELEMENT(ServersStore)
    QML_UNCREATABLE("owned by the messaging module")
};

struct ServerListModelForeign {
    Q_GADGET
    QML_FOREIGN(velmora::messaging::ServerListModel)
    QML_NAMED_ELEMENT(ServerListModel)
    QML_UNCREATABLE("owned by the messaging module")
};

struct ChannelTreeModelForeign {
    Q_GADGET
    QML_FOREIGN(velmora::messaging::ChannelTreeModel)
    QML_NAMED_ELEMENT(ChannelTreeModel)
    QML_UNCREATABLE("owned by the messaging module")
};

struct MemberListModelForeign {
    Q_GADGET
    QML_FOREIGN(velmora::messaging::MemberListModel)
    QML_NAMED_ELEMENT(MemberListModel)
    QML_UNCREATABLE("owned by the messaging module")
};

struct ServerSelectionForeign {
    Q_GADGET
    QML_FOREIGN(velmora::messaging::ServerSelection)
    QML_NAMED_ELEMENT(ServerSelection)
    QML_UNCREATABLE("owned by the messaging module")
};

struct ServerActionsForeign {
    Q_GADGET
    QML_FOREIGN(velmora::messaging::ServerActions)
    QML_NAMED_ELEMENT(ServerActions)
    QML_UNCREATABLE("owned by the messaging module")
};

struct MemberPopoutStoreForeign {
    Q_GADGET
    QML_FOREIGN(velmora::messaging::MemberPopoutStore)
    QML_NAMED_ELEMENT(MemberPopoutStore)
    QML_UNCREATABLE("owned by the messaging module")
};

struct VoiceMemberMovesForeign {
    Q_GADGET
    QML_FOREIGN(velmora::messaging::VoiceMemberMoves)
    QML_NAMED_ELEMENT(VoiceMemberMoves)
    QML_UNCREATABLE("owned by the messaging module")
};

struct ChannelLayoutEditorForeign {
    Q_GADGET
    QML_FOREIGN(velmora::messaging::ChannelLayoutEditor)
    QML_NAMED_ELEMENT(ChannelLayoutEditor)
    QML_UNCREATABLE("owned by the messaging module")
};

// The composer's logic; its view is the QML type `Composer`.
struct ComposerForeign {
    Q_GADGET
    QML_FOREIGN(velmora::messaging::Composer)
    QML_NAMED_ELEMENT(ComposerLogic)
    QML_UNCREATABLE("owned by the messaging module")
};

struct ComposerAttachmentsForeign {
    Q_GADGET
    QML_FOREIGN(velmora::messaging::ComposerAttachments)
    QML_NAMED_ELEMENT(ComposerAttachments)
    QML_UNCREATABLE("owned by the composer")
};

struct MessagesStoreForeign {
    Q_GADGET
    QML_FOREIGN(velmora::messaging::MessagesStore)
    QML_NAMED_ELEMENT(MessagesStore)
    QML_UNCREATABLE("owned by the messaging module")
};

struct TimelineControllerForeign {
    Q_GADGET
    QML_FOREIGN(velmora::messaging::TimelineController)
    QML_NAMED_ELEMENT(TimelineController)
    QML_UNCREATABLE("owned by the messaging module")
};

struct MessageReactionsForeign {
    Q_GADGET
    QML_FOREIGN(velmora::messaging::MessageReactions)
    QML_NAMED_ELEMENT(MessageReactions)
    QML_UNCREATABLE("owned by the timeline")
};

struct MessageSearchForeign {
    Q_GADGET
    QML_FOREIGN(velmora::messaging::MessageSearch)
    QML_NAMED_ELEMENT(MessageSearch)
    QML_UNCREATABLE("owned by the messaging module")
};

struct PinsPanelForeign {
    Q_GADGET
    QML_FOREIGN(velmora::messaging::PinsPanel)
    QML_NAMED_ELEMENT(PinsPanel)
    QML_UNCREATABLE("owned by the messaging module")
};

struct TimelineModelForeign {
    Q_GADGET
    QML_FOREIGN(velmora::messaging::TimelineModel)
    QML_NAMED_ELEMENT(TimelineModel)
    QML_UNCREATABLE("owned by the timeline")
};

struct FriendsWorkspaceForeign {
    Q_GADGET
    QML_FOREIGN(velmora::messaging::FriendsWorkspace)
    QML_NAMED_ELEMENT(FriendsWorkspace)
    QML_UNCREATABLE("owned by the messaging module")
};

struct FriendsStoreForeign {
    Q_GADGET
    QML_FOREIGN(velmora::messaging::FriendsStore)
    QML_NAMED_ELEMENT(FriendsStore)
    QML_UNCREATABLE("owned by the friends workspace")
};

struct ConversationsStoreForeign {
    Q_GADGET
    QML_FOREIGN(velmora::messaging::ConversationsStore)
    QML_NAMED_ELEMENT(ConversationsStore)
    QML_UNCREATABLE("owned by the friends workspace")
};

struct ProfileSettingsForeign {
    Q_GADGET
    QML_FOREIGN(velmora::messaging::ProfileSettings)
    QML_NAMED_ELEMENT(ProfileSettings)
    QML_UNCREATABLE("owned by the messaging module")
};

struct InviteActionsForeign {
    Q_GADGET
    QML_FOREIGN(velmora::messaging::InviteActions)
    QML_NAMED_ELEMENT(InviteActions)
    QML_UNCREATABLE("owned by the messaging module")
};

struct InviteDialogForeign {
    Q_GADGET
    QML_FOREIGN(velmora::messaging::InviteDialog)
    QML_NAMED_ELEMENT(InviteDialogState)
    QML_UNCREATABLE("owned by the messaging module")
};

struct ProfileModalForeign {
    Q_GADGET
    QML_FOREIGN(velmora::messaging::ProfileModal)
    QML_NAMED_ELEMENT(ProfileModalState)
    QML_UNCREATABLE("owned by the messaging module")
};
