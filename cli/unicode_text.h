// Telling characters apart in text that comes from an archive.
#ifndef QUIRE_CLI_UNICODE_TEXT_H
#define QUIRE_CLI_UNICODE_TEXT_H

#include <cstddef>
#include <string_view>

namespace quire::cli {

// Length of the valid UTF-8 sequence at the start of `s`, or 0 when it is not
// one. Overlong forms, surrogates and code points past U+10FFFF are invalid.
std::size_t utf8_sequence_length(std::string_view s, char32_t& code_point);

// Characters that change how the text around them is shown: the controls
// of bidirectional text (which can show a name, and the words after it, in
// another order than its bytes have) and the line and paragraph separators.
bool rearranges_text(char32_t cp);

}  // namespace quire::cli

#endif
