// A binary frame on the voice signalling socket: one protobuf SignalResponse. Whatever arrives
// either parses or is refused; a parsed frame encodes again and that encoding parses.

#include "FuzzSupport.h"
#include <livekit_signal.pb.h>

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    livekit::SignalResponse response;
    if (!response.ParseFromArray(data, int(size)))
        return 0;
    std::string encoded;
    FUZZ_CHECK(response.SerializeToString(&encoded));
    livekit::SignalResponse again;
    FUZZ_CHECK(again.ParseFromString(encoded));
    FUZZ_CHECK(again.ByteSizeLong() == encoded.size());
    return 0;
}
