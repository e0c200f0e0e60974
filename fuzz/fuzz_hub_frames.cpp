// The hub's incoming byte stream: records cut from a running buffer and decoded. However the
// stream is split into WebSocket messages, the same messages come out; every decoded invocation
// survives being encoded and decoded again. The fast path (records parsed by simdjson, handed over
// raw) reads the same stream to the same messages and drops the same records, and its parsed
// arguments convert to the QJsonArray that QJsonDocument makes of them.

#include "FuzzSupport.h"
#include "hub/HubProtocol.h"

#include <cstdint>

using namespace velmora::core::hubprotocol;

namespace {

bool sameMessage(const Message& a, const Message& b)
{
    return a.type == b.type && a.invocationId == b.invocationId && a.target == b.target && a.arguments == b.arguments
           && a.hasResult == b.hasResult && a.result == b.result && a.hasError == b.hasError && a.error == b.error
           && a.allowReconnect == b.allowReconnect;
}

// Wants every invocation raw; keeps what the fast path handed over as a Message for comparison.
struct RawSink : RecordSink {
    std::vector<Message> messages;
    std::vector<bool> raw;
    qsizetype droppedCount = 0;
    bool wantsRaw() const override { return true; }
    bool wantsRaw(const QString&) const override { return true; }
    bool handshake(const HandshakeResponse&) override { return true; }
    bool message(Message&& message) override
    {
        messages.push_back(std::move(message));
        raw.push_back(false);
        return true;
    }
    bool invocation(const RawInvocation& invocation) override
    {
        Message message;
        message.type = MessageType::Invocation;
        message.target = invocation.target;
        message.invocationId = invocation.invocationId;
        message.arguments = invocation.arguments.toJsonArray();
        FUZZ_CHECK(message.arguments == invocation.jsonArguments());
        messages.push_back(std::move(message));
        raw.push_back(true);
        return true;
    }
    void dropped(const QString&) override { ++droppedCount; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const unsigned control = data[0];
    const QByteArrayView stream(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    const bool expectHandshake = control & 1;
    constexpr qsizetype kMaxRecord = 512;

    FrameReader whole(kMaxRecord);
    whole.reset(expectHandshake);
    const FeedResult once = whole.feed(stream);

    FrameReader pieces(kMaxRecord);
    pieces.reset(expectHandshake);
    std::vector<Message> messages;
    qsizetype dropped = 0;
    std::optional<HandshakeResponse> handshake;
    qsizetype chunk = 1 + (control >> 1) % 97;
    for (qsizetype offset = 0; offset < stream.size(); offset += chunk, chunk = 1 + (chunk * 7 + 3) % 97) {
        FeedResult part = pieces.feed(stream.sliced(offset, std::min(chunk, stream.size() - offset)));
        FUZZ_CHECK(pieces.bufferedBytes() <= kMaxRecord);
        for (Message& message : part.messages)
            messages.push_back(std::move(message));
        dropped += part.dropped.size();
        if (part.handshake) {
            FUZZ_CHECK(!handshake);
            handshake = part.handshake;
        }
    }

    FrameReader fast(kMaxRecord);
    fast.reset(expectHandshake);
    RawSink sink;
    chunk = 1 + (control >> 3) % 61;
    for (qsizetype offset = 0; offset < stream.size(); offset += chunk, chunk = 1 + (chunk * 5 + 1) % 61)
        fast.feed(stream.sliced(offset, std::min(chunk, stream.size() - offset)), sink);
    FUZZ_CHECK(sink.messages.size() == once.messages.size());
    for (size_t i = 0; i < sink.messages.size(); ++i)
        FUZZ_CHECK(sameMessage(sink.messages[i], once.messages[i]));
    FUZZ_CHECK(sink.droppedCount == once.dropped.size());

    FUZZ_CHECK(messages.size() == once.messages.size());
    for (size_t i = 0; i < messages.size(); ++i)
        FUZZ_CHECK(sameMessage(messages[i], once.messages[i]));
    FUZZ_CHECK(dropped == once.dropped.size());
    FUZZ_CHECK(handshake.has_value() == once.handshake.has_value());
    if (handshake)
        FUZZ_CHECK(handshake->error == once.handshake->error);

    for (const Message& message : once.messages) {
        if (message.type != MessageType::Invocation)
            continue;
        QByteArray encoded = encodeInvocation(message.invocationId, message.target, message.arguments);
        FUZZ_CHECK(encoded.endsWith(kRecordSeparator));
        encoded.chop(1);
        QString why;
        const std::optional<Message> again = parseMessage(encoded, &why);
        FUZZ_CHECK(again.has_value());
        FUZZ_CHECK(again->target == message.target && again->arguments == message.arguments
                   && again->invocationId == message.invocationId);
    }
    return 0;
}
