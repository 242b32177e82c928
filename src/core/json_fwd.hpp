// Light header for interfaces that pass JSON values around without touching them.
#pragma once
#include <nlohmann/json_fwd.hpp>

namespace morvane {
// Key order is part of every file and wire format of the program: always the ordered form.
using Json = nlohmann::ordered_json;
}  // namespace morvane
