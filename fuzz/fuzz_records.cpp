// Records of the service's JSON answers and hub events: any JSON object, however wrong its field
// types, becomes a record (missing or mistyped fields take their defaults) without crashing. A
// message event on the hub's fast path (parsed by simdjson, decoded from the parsed text) gives
// the same message as QJsonDocument and ChannelMessage::fromJson.

#include "FuzzSupport.h"
#include "InboxRecords.h"
#include "MessageRecords.h"
#include "Records.h"
#include "SocialRecords.h"
#include "hub/HubProtocol.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdint>

using namespace velmora::messaging;
using namespace velmora::core;

namespace {

// The input as the payload of a NewMessage record, through both paths.
void checkFastPath(QByteArrayView payload)
{
    // The input is spliced unchanged into the arguments array, so the record is well-formed JSON
    // only when the input is one JSON value; the checks inside invocation run only for records the
    // reader passes to it.
    const QByteArray record = QByteArrayLiteral(R"({"type":1,"target":"NewMessage","arguments":[)") + payload.toByteArray()
                              + QByteArrayLiteral("]}");
    struct Sink : hubprotocol::RecordSink {
        QByteArrayView record;
        int decoded = 0;
        // Both wantsRaw overloads answer true so records are offered to invocation, the path under
        // test; handshake and message simply accept.
        bool wantsRaw() const override { return true; }
        bool wantsRaw(const QString&) const override { return true; }
        bool handshake(const hubprotocol::HandshakeResponse&) override { return true; }
        bool message(hubprotocol::Message&&) override { return true; }
        bool invocation(const hubprotocol::RawInvocation& invocation) override
        {
            ++decoded;
            // The same record text goes through the ordinary parser, which must also accept a
            // record the fast path accepted.
            const std::optional<hubprotocol::Message> ordinary = hubprotocol::parseMessage(invocation.record, nullptr);
            FUZZ_CHECK(ordinary.has_value());
            const RawJsonValue first = invocation.arguments.first();
            // Both paths must agree on whether the first argument is an object; when it is not,
            // there is no message to compare.
            FUZZ_CHECK(first.isObject() == ordinary->arguments.at(0).isObject());
            if (!first.isObject())
                return true;
            const RawJsonObject raw = first.toObject();
            const ChannelMessage fast = ChannelMessage::fromPayload(EventPayload(raw));
            const ChannelMessage expected = ChannelMessage::fromJson(ordinary->arguments.at(0).toObject());
            FUZZ_CHECK(fast == expected);
            // Beyond operator==, the two messages must also serialize to identical JSON text.
            FUZZ_CHECK(QJsonDocument(fast.toJson()).toJson() == QJsonDocument(expected.toJson()).toJson());
            return true;
        }
        void dropped(const QString&) override {}
    } sink;
    // A separator inside the record would split it into more than one frame, so such inputs are
    // skipped; the one appended below ends exactly one record.
    if (record.contains(hubprotocol::kRecordSeparator))
        return;
    hubprotocol::FrameReader reader;
    reader.reset(false);
    reader.feed(record + hubprotocol::kRecordSeparator, sink);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Each input is used twice: once as a hub record, then as a record object or an array of them.
    checkFastPath(QByteArrayView(reinterpret_cast<const char*>(data), qsizetype(size)));
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size)));
    QJsonArray objects;
    // One object is checked alone, and each element of an array is checked. A scalar or unparsable
    // input leaves the list empty.
    if (document.isObject())
        objects.append(document.object());
    else if (document.isArray())
        objects = document.array();
    for (const QJsonValue& value : std::as_const(objects)) {
        // toObject gives an empty object for a non-object element, so every fromJson below also
        // runs with all fields missing.
        const QJsonObject json = value.toObject();
        const ChannelMessage message = ChannelMessage::fromJson(json);
        // A message never has more attachments than the JSON array holds; a missing or non-array
        // field counts as zero.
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
