// Selections this manager builds from names it did not choose (host names,
// group names, addresses a node reported): every name goes in as one quoted
// text of the selection language (cu_expr_quote_text), so that nothing it
// holds can end the text or change what the selection matches. A selection
// is built whole, whatever its length: the registry's and the daemon's
// parsers answer one they cannot take with an error of their own.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

namespace nodefleet {

// `value` (null: empty) as a quoted text of the selection language.
std::string sel_quoted(const char* value);
// The pieces joined into *out; always true.
bool sel_build(std::string* out, std::initializer_list<std::string_view> pieces);

}  // namespace nodefleet
