#pragma once
// Unicode lower-casing of tarnwick: the simple one-to-one mapping only, so
// every character stays a single character and no context or locale applies.

#include <string>
#include <string_view>

namespace tarnwick {

// Maps each character of a UTF-8 text on its own through the simple lower-case table; bytes that are not well-formed UTF-8 are kept as they are.
std::string toLowerSimple(std::string_view text);

}  // namespace tarnwick
