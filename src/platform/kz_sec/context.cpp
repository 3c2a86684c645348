/*
 * Wipes a context's key and nonce on destruction and holds the one context table, created on first
 * use.
 */
#include "platform/kz_sec/context.h"

#include "crypto/util/wipe.h"

namespace kzsec {

Context::~Context() {
  if (!key.empty()) ha::crypto::wipe(key.data(), key.size());
  if (!nonce.empty()) ha::crypto::wipe(nonce.data(), nonce.size());
}

HandleTable<Context>& contexts() {
  static HandleTable<Context> table;
  return table;
}

}  // namespace kzsec
