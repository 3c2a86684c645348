// A block of key material: malloc'ed (so it can be handed to a caller who
// frees it with free()), zeroed before it is freed. One owner at a time;
// moving hands the block on. Not thread-safe; any thread may own one.
#pragma once

#include <cstddef>

namespace mss {

class Secret {
 public:
  Secret() = default;
  ~Secret() { reset(); }
  Secret(Secret &&other) noexcept;
  Secret &operator=(Secret &&other) noexcept;
  Secret(const Secret &) = delete;
  Secret &operator=(const Secret &) = delete;

  // Replaces the content by a copy of n bytes at data; false (content empty)
  // when memory is short. n 0 gives an empty secret.
  bool assign(const void *data, std::size_t n);
  // Replaces the content by n zero bytes; false when memory is short.
  bool allocate(std::size_t n);
  // Zeroes and frees the content.
  void reset();
  // Hands the malloc block to the caller, who must zero and free it.
  unsigned char *release();

  unsigned char *data() { return p_; }
  const unsigned char *data() const { return p_; }
  std::size_t size() const { return n_; }
  bool empty() const { return n_ == 0; }

 private:
  unsigned char *p_ = nullptr;
  std::size_t n_ = 0;
};

// Zeroes n bytes at p in a way the compiler keeps; p may be null when n is 0.
void wipe(void *p, std::size_t n);

// Zeroes n bytes at p and frees the block; null is ignored.
void wipe_free(void *p, std::size_t n);

// Compares n bytes without a data-dependent early exit; true when equal.
bool equal_bytes(const void *a, const void *b, std::size_t n);

}  // namespace mss
