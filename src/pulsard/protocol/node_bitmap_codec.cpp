/*
 * Moves a node set between memory and its wire form field by field, in the same order both ways,
 * so the two functions must change together.
 */
#include "pulsard/protocol/node_bitmap_codec.h"

bool encode_node_bitmap(ByteWriter& w, const node_bitmap& b) {
  w.i32(b.first_set);
  w.i32(b.last_set);
  w.i32(b.num_set);
  w.bytes(b.bitmap, sizeof b.bitmap);
  w.zeros(3);
  return w.ok();
}

bool decode_node_bitmap(ByteReader& r, node_bitmap& b) {
  // Held in locals so that refused values never reach b, whose content counts only after a true
  // return.
  std::int32_t first = 0, last = 0, num = 0;
  r.i32(first);
  r.i32(last);
  r.i32(num);
  if (!r.ok()) return false;
  if (first < 0 || first > kNodeCount || last < -1 || last > kMaxNodeNumber || num < 0 || num > kNodeCount) {
    r.fail();
    return false;
  }
  if (!r.bytes(b.bitmap, sizeof b.bitmap) || !r.skip(3)) return false;
  b.first_set = first;
  b.last_set = last;
  b.num_set = num;
  b.padding[0] = b.padding[1] = b.padding[2] = 0;
  return true;
}
