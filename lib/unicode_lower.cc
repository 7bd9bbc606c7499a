#include "lib/unicode_lower.h"

#include <cstddef>

namespace tarnwick {

// A word names a command when its simple lower-case mapping (each character
// on its own, one character to one) equals an ASCII word, so every character
// of it must lower into ASCII. Checked against UnicodeData.txt of Unicode
// 15.0.0 (Debian package unicode-data 15.0.0-1), field 13: of the 1433
// characters with a mapping, the ones that map into ASCII are A-Z, U+0130
// (to i) and U+212A (to k), and no other ASCII character has one. Any other
// character, lowered or not, is outside ASCII, as is a byte that is not
// well-formed UTF-8, so keeping them as they are decides the same. C4 and
// E2 only ever lead a sequence, so a match at any byte is a whole character.
std::string lowerCommandWord(std::string_view word) {
  std::string out;
  out.reserve(word.size());
  for (std::size_t i = 0; i < word.size(); ++i) {
    const std::string_view rest = word.substr(i);
    if (rest.starts_with("\xC4\xB0")) {
      out += 'i';
      i += 1;
    } else if (rest.starts_with("\xE2\x84\xAA")) {
      out += 'k';
      i += 2;
    } else {
      const char c = word[i];
      out += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
  }
  return out;
}

}  // namespace tarnwick
