#pragma once

namespace agent {

// Printable as file names allow: letters, marks, numbers, punctuation,
// symbols and the ASCII space. Other spaces, controls, format characters,
// private-use and unassigned code points are not.
bool isPrintable(char32_t c);

// The simple (one code point) lower-case form; c itself when it has none.
char32_t toLower(char32_t c);

}  // namespace agent
