// File names suggested by the service or another user, cleaned before they reach a save dialog:
// whatever comes in, what comes out is one harmless name in a folder.

#include "FuzzSupport.h"
#include "Transfers.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString suggested = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString name = velmora::host::sanitizeFileName(suggested);
    FUZZ_CHECK(!name.isEmpty());
    FUZZ_CHECK(name != QLatin1String(".") && name != QLatin1String(".."));
    FUZZ_CHECK(!name.startsWith(u'.') && !name.startsWith(u'-') && !name.endsWith(u'.'));
    for (const QChar c : name) {
        FUZZ_CHECK(c.unicode() > 0x1F && !(c.unicode() >= 0x7F && c.unicode() <= 0x9F));
        FUZZ_CHECK(!QStringView(u"\"*/:<>?\\|").contains(c));
    }
    FUZZ_CHECK(velmora::host::sanitizeFileName(name) == name);
    return 0;
}
