/*
 * Edits a copy of the selection text: strips leading location clauses, puts the node number in
 * place of the macro and trims leading blanks.
 */
#include "platform/norq_rmf2v/rm_selection.h"

namespace norq_rmf2v {

std::string rm_rewrite_selection(const std::string& in, std::uint32_t nodeNumber) {
  std::string s = in;
  // Leading location clauses, as the daemon writes them.
  for (;;) {
    size_t p = s.find_first_not_of(" \t");
    if (p == std::string::npos || s.compare(p, 4, "(loc") != 0) break;
    size_t close = s.find(')', p);
    if (close == std::string::npos) break;
    size_t amp = s.find("&&", close);
    // A clause with no "&&" after it is erased alone and ends the loop: "(loc |< {1})" leaves
    // nothing to select by.
    if (amp == std::string::npos) {
      s.erase(p, close - p + 1);
      break;
    }
    s.erase(p, amp + 2 - p);
  }
  const std::string macro = "__NodeID";
  std::string num = std::to_string(nodeNumber);
  for (size_t p = s.find(macro); p != std::string::npos; p = s.find(macro, p + num.size())) s.replace(p, macro.size(), num);
  size_t b = s.find_first_not_of(" \t");
  return b == std::string::npos ? std::string() : s.substr(b);
}

}  // namespace norq_rmf2v
