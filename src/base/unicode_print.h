// Which code points count as printable when text is quoted: letters, marks,
// numbers, punctuation, symbols and the ASCII space (Unicode general categories
// L, M, N, P and S, Unicode 15.0). Everything else (controls, format characters,
// other spaces, private use, unassigned) is escaped by Quote. Thread-safe.
#pragma once

namespace base {

bool IsPrintableRune(char32_t r);

}  // namespace base
