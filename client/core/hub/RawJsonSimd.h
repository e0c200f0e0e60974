#pragma once

// For the code that parses with simdjson and hands the result over as RawJson views.

#include "hub/RawJson.h"

#include <simdjson.h>

namespace velmora::core {

RawJsonValue rawJsonValue(const simdjson::dom::element& element);

} // namespace velmora::core
