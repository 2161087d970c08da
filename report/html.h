// Text from a file made safe to stand in an HTML page: whatever the bytes,
// what comes out is valid UTF-8 that a browser shows as text and never takes
// as markup, a character reference or a change of the text's direction.
#pragma once

#include <string>
#include <string_view>

namespace twinlens::report {

// `bytes` as HTML text, fit for an element's content and for a quoted
// attribute's value: valid UTF-8 as it is, with & < > " ' as references;
// every byte that is not part of valid UTF-8 and every control character as
// the visible text \xNN (as the text format prints them); the characters
// that reorder text around them (U+202A..U+202E, U+2066..U+2069, U+200E,
// U+200F, U+061C) as the visible text \u{NNNN}, so that a name cannot make
// its neighbours read backwards.
std::string html_text(std::string_view bytes);

// The same, appended to `out`.
void put_html_text(std::string& out, std::string_view bytes);

}  // namespace twinlens::report
