/*
 * Converts between bn_t and bytes or hex text for the tests; the numbers it builds come back in
 * owning handles.
 */
#include "bn_helpers.h"

#include <cstdlib>

namespace ha::crypto::test {

BnPtr bnOf(const Bytes &magnitude, bool negative) {
  return BnPtr(bn_fromData(negative ? -1 : 1, magnitude.data(), static_cast<int>(magnitude.size()),
                           nullptr));
}

BnPtr bnOf(const std::string &hex, bool negative) {
  // An odd digit count gets a leading zero to make whole bytes: "abc" becomes "0abc".
  std::string h = hex.size() % 2 ? "0" + hex : hex;
  return bnOf(fromHex(h), negative);
}

Bytes magnitudeOf(const bn_t *n) {
  // The first call only asks for the length.
  Bytes out(static_cast<size_t>(bn_toData(n, nullptr, 0, 1)));
  bn_toData(n, out.data(), 0, 1);
  return out;
}

std::string hexOf(const bn_t *n) {
  char *s = bn_toString(n, 16, nullptr);
  std::string out = s ? s : "(null)";
  free(s);
  return out;
}

}  // namespace ha::crypto::test
