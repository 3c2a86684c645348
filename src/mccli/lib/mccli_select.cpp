/*
 * Builds selection strings by joining quoted names and nodes into fixed comparison forms.
 * whole_number decides whether a node may stand without quotes; everything else passes through
 * quote_literal.
 */
#include "mccli/lib/mccli_select.h"

#include <cctype>

namespace mccli {

std::string quote_literal(const std::string& text, char quote) {
  std::string out(1, quote);
  for (char c : text) {
    if (c == quote || c == '\\') out += '\\';
    out += c;
  }
  out += quote;
  return out;
}

namespace {
// Accepts decimal digits, or 0x with at least one hexadecimal digit. A bare 0x falls to the
// decimal test and fails at the x, as 12a fails at the a.
bool whole_number(const std::string& s) {
  if (s.empty() || !std::isdigit(static_cast<unsigned char>(s[0]))) return false;
  std::size_t i = 0;
  bool hex = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
  if (hex) i = 2;
  for (; i < s.size(); ++i)
    if (hex ? !std::isxdigit(static_cast<unsigned char>(s[i])) : !std::isdigit(static_cast<unsigned char>(s[i])))
      return false;
  return true;
}
}  // namespace

std::string selection_for(const std::string& name, const std::string& node, bool numeric_nodes) {
  std::string by_name = name.empty() ? "" : "Name==" + quote_literal(name, '\'');
  std::string by_node;
  if (!node.empty()) {
    if (numeric_nodes && whole_number(node)) by_node = "NodeList|<{" + node + "}";
    else by_node = "NodeNameList|<{" + quote_literal(node, '"') + "}";
  }
  if (by_name.empty()) return by_node;
  if (by_node.empty()) return by_name;
  return "(" + by_name + ")&&(" + by_node + ")";
}

}  // namespace mccli
