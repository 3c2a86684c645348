#include "pulsard/refresh/offset_maps.h"

#include <cstring>

#include "pulsard/config/machines_list_reader.h"

void offset_maps::reset() {
  for (int i = 0; i < kMaxNetworks; ++i) {
    old_offsets[i] = new_offsets[i] = -1;
    is_original_network_deleted[i] = false;
  }
}

void offset_maps::fill_old_offsets(const char (&old_names)[kMaxNetworks][kNetNameLen],
                                   const char (&new_names)[kMaxNetworks][kNetNameLen]) {
  for (int n = 0; n < kMaxNetworks; ++n) {
    if (new_names[n][0] == '\0') continue;
    for (int o = 0; o < kMaxNetworks; ++o) {
      if (old_names[o][0] != '\0' && std::strncmp(old_names[o], new_names[n], kNetNameLen) == 0) {
        old_offsets[n] = o;
        new_offsets[o] = n;
        break;
      }
    }
  }
}

bool offset_maps::is_old_network_deleted(int o, bool old_in_use) const {
  if (!valid(o)) return false;
  return is_original_network_deleted[o] || (old_in_use && new_offsets[o] == -1);
}

bool was_old_network_defined(const char (&old_names)[kMaxNetworks][kNetNameLen], int o) {
  return offset_maps::valid(o) && old_names[o][0] != '\0';
}

bool is_new_network_added(const offset_maps& m, const char (&new_names)[kMaxNetworks][kNetNameLen], int n) {
  return offset_maps::valid(n) && new_names[n][0] != '\0' && m.old_offsets[n] == -1;
}

bool same_base_net_name(const char* a, const char* b) {
  char ba[kNetNameLen], bb[kNetNameLen];
  get_net_basename(a, ba);
  get_net_basename(b, bb);
  return std::strcmp(ba, bb) == 0;
}
