// Handles of resources of class `cls`: one that names the node it is on, and
// one of a class whose handles name no node.
#pragma once

#include <cstdint>

#include "platform/kz_cu/kz_types.h"

namespace kz::test {

inline kz_resource_handle_t node_handle(std::uint16_t cls, std::uint64_t node_id, std::uint32_t serial) {
  kz_resource_handle_t h{};
  h.header = static_cast<std::uint16_t>(cls | 0x4000);
  h.id1 = static_cast<std::uint32_t>(node_id);
  h.id2 = static_cast<std::uint32_t>(node_id >> 32);
  h.id4 = serial;
  return h;
}

inline kz_resource_handle_t plain_handle(std::uint16_t cls, std::uint32_t serial) {
  kz_resource_handle_t h{};
  h.header = cls;
  h.id4 = serial;
  return h;
}

}  // namespace kz::test
