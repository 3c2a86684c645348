// A client's request as the client sent it, kept by the protocol, provider or
// subscriber that the request created, so that a delayed-error notice can
// return it. The client layer makes them; the group layer only owns and
// deletes them (through the virtual destructor).
#pragma once

#include <cstdint>
#include <vector>

class SSuppContainer {
 public:
  SSuppContainer() = default;
  explicit SSuppContainer(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
  virtual ~SSuppContainer() = default;
  SSuppContainer(const SSuppContainer&) = default;
  SSuppContainer& operator=(const SSuppContainer&) = default;

  const std::vector<std::uint8_t>& Bytes() const { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
};
