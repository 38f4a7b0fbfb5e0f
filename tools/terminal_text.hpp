// SPDX-License-Identifier: Apache-2.0
// What a server sends, made safe to show on a terminal: its control bytes
// (C0, DEL, and C1 as UTF-8 encodes them) written as \xHH, so that an
// escape sequence in a reason phrase or a body cannot retitle, recolour or
// rewrite the terminal that shows it.
#ifndef CHAUM_TOKEN_TERMINAL_TEXT_HPP
#define CHAUM_TOKEN_TERMINAL_TEXT_HPP

#include <string>
#include <string_view>

namespace chaum_token {

// |text| with its control bytes escaped; with |keep_lines|, line feeds and
// tabs stay as they are (a body's lines), else they are escaped too (one
// line of a message).
std::string shown(std::string_view text, bool keep_lines = false);

} // namespace chaum_token

#endif
