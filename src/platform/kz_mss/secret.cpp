/*
 * Owns key bytes from allocation to zeroing, so that freeing or replacing a secret also clears it.
 */
#include "platform/kz_mss/secret.h"

#include <cstdlib>
#include <cstring>

namespace mss {

void wipe(void *p, std::size_t n) {
  if (p != nullptr && n > 0)
    explicit_bzero(p, n);
}

void wipe_free(void *p, std::size_t n) {
  if (p == nullptr)
    return;
  wipe(p, n);
  std::free(p);
}

bool equal_bytes(const void *a, const void *b, std::size_t n) {
  const auto *x = static_cast<const volatile unsigned char *>(a);
  const auto *y = static_cast<const volatile unsigned char *>(b);
  unsigned char diff = 0;
  for (std::size_t i = 0; i < n; i++)
    diff |= static_cast<unsigned char>(x[i] ^ y[i]);
  return diff == 0;
}

// The source is emptied, so its destructor cannot free the block a second time.
Secret::Secret(Secret &&other) noexcept : p_(other.p_), n_(other.n_) {
  other.p_ = nullptr;
  other.n_ = 0;
}

Secret &Secret::operator=(Secret &&other) noexcept {
  // Without this test a self-move would free the very block it is about to keep.
  if (this != &other) {
    reset();
    p_ = other.p_;
    n_ = other.n_;
    other.p_ = nullptr;
    other.n_ = 0;
  }
  return *this;
}

bool Secret::allocate(std::size_t n) {
  // The old content goes first, so a failed allocation leaves the secret empty.
  reset();
  if (n == 0)
    return true;
  p_ = static_cast<unsigned char *>(std::calloc(1, n));
  if (p_ == nullptr)
    return false;
  n_ = n;
  return true;
}

bool Secret::assign(const void *data, std::size_t n) {
  if (!allocate(n))
    return false;
  if (n > 0)
    std::memcpy(p_, data, n);
  return true;
}

void Secret::reset() {
  wipe_free(p_, n_);
  p_ = nullptr;
  n_ = 0;
}

// The size is forgotten too, so read size() before this call.
unsigned char *Secret::release() {
  unsigned char *p = p_;
  p_ = nullptr;
  n_ = 0;
  return p;
}

}  // namespace mss
