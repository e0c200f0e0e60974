// Message search on the local service: one channel of 10 000 messages, the search request timed
// end to end over loopback HTTP (budget: 50 ms per page) for a rare word, a word in every tenth
// message, a word in every message (the newest page of thousands of hits) and the same with an
// author filter. Median and worst of 25 requests each.

#include "../tests/devserver/DevServerHarness.h"
#include "AuthEndpoints.h"
#include "Database.h"
#include "Records.h"
#include "ServerEndpoints.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>

using namespace velmora::devserver;
using testing::Harness;

// Fills the harness database directly, then times each query over HTTP. It exits 1 if the harness
// does not start or if any request is not 200 with at least one result; the 50 ms budget only
// appears in the printout.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    constexpr int kMessages = 10000;
    constexpr int kRuns = 25;
    Harness harness;
    if (!harness.started())
        return 1;
    Services& services = harness.server().services();
    const Harness::Account author = harness.createAccount(QStringLiteral("author"));
    const Harness::Account second = harness.createAccount(QStringLiteral("second"));
    const QString serverId = ServerEndpoints::createServer(services, author.id, QStringLiteral("Bench"));
    // Adds the second account as a member through SQL, so the channel has two authors for the
    // filtered query.
    services.db->execute(QStringLiteral("INSERT INTO members (server_id, user_id, joined_at) VALUES (?, ?, ?)"),
                         {serverId, second.id, Records::nowIso()});
    // The channel is looked up from the rows createServer wrote, by server and type 'text'.
    const QString channelId = services.db->scalar(QStringLiteral("SELECT id FROM channels WHERE server_id = ? AND type = 'text'"), {serverId}).toString();

    static const char* words[] = {"deploy", "review", "coffee", "release", "meeting", "design", "bug", "merge", "lunch", "docs"};
    {
        // All 10 000 inserts share one transaction, which is committed only after the loop.
        Database::Transaction transaction(*services.db);
        for (int n = 0; n < kMessages; ++n) {
            // n % 10 cycles through the words, so "coffee" (index 2) lands in messages 2, 12, 22,
            // …, which is 1000 hits. "everyday words" is in every message.
            QString content = QStringLiteral("message %1 about the %2 and some everyday words").arg(n).arg(QLatin1String(words[n % 10]));
            // Only message 1234 gets this word, which gives the single hit.
            if (n == 1234)
                content += QStringLiteral(" zanzibar");
            // Odd n goes to author and even n to second, so each account wrote 5000 messages.
            services.db->execute(QStringLiteral("INSERT INTO messages (id, channel_id, author_id, content, created_at) VALUES (?, ?, ?, ?, ?)"),
                                 {Records::newId(), channelId, n % 2 ? author.id : second.id, content, Records::nowIso()});
        }
        transaction.commit();
    }

    struct Query { const char* label; QString query; };
    // Each query text is put into the URL as it stands, so the last entry's "&authorId=" becomes a
    // second query parameter.
    const QList<Query> queries{{"rare word (1 hit)", QStringLiteral("zanzibar")},
                               {"every tenth message", QStringLiteral("coffee")},
                               {"every message (newest page)", QStringLiteral("everyday words")},
                               {"every message, one author", QStringLiteral("everyday&authorId=") + second.id}};
    std::printf("search over %d messages in one channel, %d requests each (budget 50 ms)\n", kMessages, kRuns);
    bool ok = true;
    for (const Query& q : queries) {
        QList<double> times;
        int hits = 0;
        for (int run = 0; run < kRuns; ++run) {
            QElapsedTimer clock;
            clock.start();
            const auto answer = harness.request("GET", QStringLiteral("/api/channels/%1/messages/search?q=%2").arg(channelId, q.query),
                                                QByteArray(), author.token);
            times.append(clock.nsecsElapsed() / 1e6);
            // This counts only the page returned, not all matches, and the printout shows the last
            // run's count.
            hits = int(answer.json().value(QStringLiteral("messages")).toArray().size());
            ok = ok && answer.status == 200 && hits > 0;
        }
        std::sort(times.begin(), times.end());
        // With 25 sorted times, index 12 is the median and the last one is the worst.
        std::printf("  %-30s %2d results on the page  median %6.2f ms  worst %6.2f ms\n", q.label, hits, times.at(kRuns / 2), times.last());
    }
    return ok ? 0 : 1;
}
