// The local service's multipart/form-data reader (presigned uploads): the first line of the input
// is the Content-Type header, the rest the body.

#include "FuzzSupport.h"
#include "MultipartForm.h"

#include <cstdint>

using velmora::devserver::MultipartForm;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    const qsizetype newline = input.indexOf('\n');
    const QByteArray header = newline < 0 ? input : input.left(newline);
    const QByteArray body = newline < 0 ? QByteArray() : input.mid(newline + 1);
    const MultipartForm form = MultipartForm::parse(header, body);
    if (!form.isValid()) {
        FUZZ_CHECK(form.parts().isEmpty());
        return 0;
    }
    for (const MultipartForm::Part& part : form.parts()) {
        FUZZ_CHECK(part.data.size() <= body.size() && body.contains(part.data));
        FUZZ_CHECK(form.part(part.name) != nullptr && form.count(part.name) >= 1);
    }
    return 0;
}
