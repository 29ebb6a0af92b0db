// Text from anywhere made fit for a log that someone reads on a terminal. Pure; any thread.
#pragma once

#include <span>

namespace zarko {

// Each byte that a terminal could act on becomes a space: the C0 controls (tab and line breaks
// among them), DEL, the C1 controls written in UTF-8 (U+0080 to U+009F), and every byte that is
// not part of a well-formed UTF-8 character (a stray continuation, an overlong form, a surrogate, a
// value above U+10FFFF, a character cut short). The text keeps its length, and text in any script
// stays byte for byte.
void blank_unprintable(std::span<char> text);

}  // namespace zarko
