// A client's request as the client sent it, kept by the protocol, provider or
// subscriber that the request created, so that a delayed-error notice can
// return it. The client layer makes them; the group layer only owns and
// deletes them (through the virtual destructor).
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

class SSuppContainer {
 public:
  SSuppContainer() { ++numberOfSSuppContainersConstructed; }
  explicit SSuppContainer(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {
    ++numberOfSSuppContainersConstructed;
  }
  virtual ~SSuppContainer() { ++numberOfSSuppContainersDestructed; }
  SSuppContainer(const SSuppContainer& o) : bytes_(o.bytes_) { ++numberOfSSuppContainersConstructed; }
  SSuppContainer& operator=(const SSuppContainer&) = default;

  const std::vector<std::uint8_t>& Bytes() const { return bytes_; }

  // For the object-count display.
  static inline std::int32_t numberOfSSuppContainersConstructed = 0;
  static inline std::int32_t numberOfSSuppContainersDestructed = 0;

 private:
  std::vector<std::uint8_t> bytes_;
};
