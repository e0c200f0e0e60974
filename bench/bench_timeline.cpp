// Timeline append path: 10 000 messages appended one by one to one channel of the messages store
// while that channel's timeline model is attached (budget: 50 ms). The records are decoded before
// the clock starts; what is timed is the store's duplicate check, the list append and the model's
// row insertion. A second round appends the same ids again (all ignored as known).

#include "MessagesStore.h"
#include "TimelineModel.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonObject>

#include <algorithm>
#include <cstdio>

using namespace velmora::messaging;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    constexpr int kMessages = 10000;
    constexpr int kRounds = 5;

    QList<ChannelMessage> messages;
    messages.reserve(kMessages);
    for (int n = 0; n < kMessages; ++n) {
        messages.append(ChannelMessage::fromJson(QJsonObject{
            {"id", QStringLiteral("m-%1").arg(n)},
            {"channelId", "c-1"},
            {"authorId", QStringLiteral("u-%1").arg(n % 7)},
            {"authorDisplayName", QStringLiteral("User %1").arg(n % 7)},
            {"content", QStringLiteral("message number %1 with a few words of text").arg(n)},
            {"createdAt", QDateTime::fromMSecsSinceEpoch(1767225600000LL + n * 1000LL, Qt::UTC).toString(Qt::ISODateWithMs)},
        }));
    }

    double best = 1e9;
    double worst = 0;
    double duplicates = 0;
    for (int round = 0; round < kRounds; ++round) {
        MessagesStore store;
        TimelineModel model(&store, {});
        model.setChannelId(QStringLiteral("c-1"));
        QElapsedTimer timer;
        timer.start();
        for (const ChannelMessage& message : messages)
            store.appendMessage(message);
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        if (model.rowCount() != kMessages) {
            std::fprintf(stderr, "model holds %d rows, expected %d\n", model.rowCount(), kMessages);
            return 1;
        }
        timer.restart();
        for (const ChannelMessage& message : messages)
            store.appendMessage(message);
        duplicates = double(timer.nsecsElapsed()) / 1e6;
        best = std::min(best, ms);
        worst = std::max(worst, ms);
    }
    std::printf("timeline: %d messages appended to one channel's model: best %.1f ms, worst %.1f ms over %d rounds "
                "(budget 50 ms, best/budget %.2f); the same ids again (ignored): %.1f ms\n",
                kMessages, best, worst, kRounds, best / 50.0, duplicates);
    return best <= 50.0 ? 0 : 2;
}
