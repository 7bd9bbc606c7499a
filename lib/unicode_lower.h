#pragma once
// The command word in any letter case.

#include <string>
#include <string_view>

namespace tarnwick {

// Lowers a command word: A-Z to a-z, U+0130 LATIN CAPITAL LETTER I WITH DOT
// ABOVE to i and U+212A KELVIN SIGN to k; every other byte is kept, so a
// word that is no command stays none. For a word that can name a command
// this is the simple lower-case mapping (see unicode_lower.cc).
std::string lowerCommandWord(std::string_view word);

}  // namespace tarnwick
