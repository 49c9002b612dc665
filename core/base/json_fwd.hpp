// The JSON value's name without the library's definitions: enough for a
// header to declare what takes or returns values, so that only the sources
// that build or read values parse the library (some 130,000 lines and the
// instantiations of its parser). Those include core/base/json.hpp.
#pragma once

#include <nlohmann/json_fwd.hpp>

namespace zelk::json {

using Value = nlohmann::ordered_json;
struct StreamedObject;
class Scan;

}  // namespace zelk::json
