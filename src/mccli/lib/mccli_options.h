// The options the resource commands read alike: -D the output delimiter, -e
// the operand before every line, -h the usage, -i no error messages, -I the
// input delimiter, -k stop at the first failure. Any other option getopt
// returns that a command does not read itself is refused: reported, the
// usage asked for and the scan failed. A letter missing from a command's
// option string never reaches here as itself.
#pragma once

#include <string>
#include <vector>

namespace mccli {

struct CommonOptions {
  std::string in_sep = "::", out_sep = "::";
  bool e = false, k = false;
  bool usage = false, failed = false;

  // Reads option c as getopt returned it.
  void take(int argc, char** argv, int c);
};

// Keeps an operand that was read (ok), else releases it and fails the scan.
template <class Operand, class Release>
void keep_operand(std::vector<Operand>& operands, Operand& o, bool ok, CommonOptions& opts, Release release) {
  if (ok) {
    operands.push_back(o);
  } else {
    release(o);
    opts.failed = true;
  }
}

}  // namespace mccli
