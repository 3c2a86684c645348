// Selections this manager builds from names it did not choose (host names,
// group names, addresses a node reported): every name goes in as one quoted
// text of the selection language (cu_expr_quote_text), so that nothing it
// holds can end the text or change what the selection matches; a selection
// longer than kMaxSelection is refused, never cut.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

namespace nodefleet {

// Room for the longest selection of two names of 255 characters each, every
// character escaped in its quoted text: a bound of 255 or 511 would refuse
// names that are valid.
inline constexpr std::size_t kMaxSelection = 4096;

// `value` (null: empty) as a quoted text of the selection language.
std::string sel_quoted(const char* value);
// The pieces joined into *out; false (and *out empty) when the result would
// be longer than kMaxSelection.
bool sel_build(std::string* out, std::initializer_list<std::string_view> pieces);

}  // namespace nodefleet
