// Records of the service's JSON answers and hub events: any JSON object, however wrong its field
// types, becomes a record (missing or mistyped fields take their defaults) without crashing.

#include "FuzzSupport.h"
#include "InboxRecords.h"
#include "MessageRecords.h"
#include "Records.h"
#include "SocialRecords.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdint>

using namespace velmora::messaging;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size)));
    QJsonArray objects;
    if (document.isObject())
        objects.append(document.object());
    else if (document.isArray())
        objects = document.array();
    for (const QJsonValue& value : std::as_const(objects)) {
        const QJsonObject json = value.toObject();
        const ChannelMessage message = ChannelMessage::fromJson(json);
        FUZZ_CHECK(message.attachments.size() <= json.value(QStringLiteral("attachments")).toArray().size());
        (void)timestampMs(json.value(QStringLiteral("createdAt")).toString());
        (void)JumpTarget::fromJson(json);
        (void)Server::fromJson(json);
        (void)ChannelCategory::fromJson(json);
        (void)Channel::fromJson(json);
        (void)ServerMember::fromJson(json);
        (void)MemberDirectoryPage::fromJson(json);
        (void)FriendsOverview::fromJson(json);
        (void)UserSearchResult::fromJson(json);
        (void)ConversationSummary::fromJson(json);
        (void)ReadStateSnapshot::fromJson(json);
    }
    return 0;
}
