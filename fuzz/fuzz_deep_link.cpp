// Links handed to the program by the desktop (another program, a web page, a later start): the
// parser must refuse with a reason or answer codes that are safe to put into request paths, and a
// link rebuilt from what it answered must answer the same.

#include "DeepLinks.h"
#include "FuzzSupport.h"

#include <QRegularExpression>
#include <QUrl>

#include <cstdint>

using velmora::desktop::LinkTarget;
using velmora::desktop::parseLink;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString url = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    QString refusal = QStringLiteral("unset");
    const LinkTarget target = parseLink(url, &refusal);
    if (target.isEmpty()) {
        FUZZ_CHECK(!refusal.isEmpty() && refusal != QLatin1String("unset"));
        return 0;
    }
    FUZZ_CHECK(refusal.isEmpty());
    static const QRegularExpression codeShape(QStringLiteral("^[A-Za-z0-9_-]{1,64}$"));
    FUZZ_CHECK(target.inviteCode.isEmpty() || codeShape.match(target.inviteCode).hasMatch());
    FUZZ_CHECK(target.handoffCode == target.handoffCode.trimmed());

    // The same link with space around it, and the link rebuilt in its plain form.
    FUZZ_CHECK(parseLink(QStringLiteral("  ") + url + QStringLiteral("\n")) == target);
    QString rebuilt;
    if (target.handoffCode.isEmpty()) {
        rebuilt = QStringLiteral("velmora://invite/") + target.inviteCode;
    } else {
        rebuilt = QStringLiteral("velmora://auth?code=") + QString::fromLatin1(QUrl::toPercentEncoding(target.handoffCode));
        if (!target.inviteCode.isEmpty())
            rebuilt += QStringLiteral("&invite=") + target.inviteCode;
    }
    FUZZ_CHECK(parseLink(rebuilt) == target);
    return 0;
}
