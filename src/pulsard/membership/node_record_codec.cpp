/*
 * Converts an adapter's node record to and from its two wire forms, which differ only in the width
 * of the name field. Both directions handle the fields in the same order, so a layout change must
 * be made in both.
 */
#include "pulsard/membership/node_record_codec.h"

#include <cstring>

#include "hb_common/types/id_codec.h"

namespace {

struct Layout {
  std::size_t name_width;
};

Layout layout(NodeRecordForm f) { return f == NodeRecordForm::kFull ? Layout{256} : Layout{64}; }

// Writes width bytes, of which at most keep are text: a 20-character name becomes 17 characters
// and 47 zeros in the 64-byte field. width must not exceed the 256-byte buffer.
void put_text(ByteWriter& w, const char* text, std::size_t width, std::size_t keep) {
  char buf[256] = {};
  std::size_t n = ::strnlen(text, keep);
  std::memcpy(buf, text, n);
  w.bytes(buf, width);
}

}  // namespace

bool encode_node_record(ByteWriter& w, const ccst_node& node, NodeRecordForm form) {
  const Layout l = layout(form);
  w.i32(node.number);
  put_text(w, node.type, 16, 15);
  put_text(w, node.name, l.name_width, 17);
  encode_address_word(w, node.defined);
  encode_address_word(w, node.address);
  put_text(w, node.devName, 15, 14);
  w.u8(0);
  w.u32(0);  // the sender's pointer means nothing elsewhere
  return w.ok();
}

bool decode_node_record(ByteReader& r, ccst_node& node, NodeRecordForm form) {
  const Layout l = layout(form);
  // Checked before the memset, so a short body leaves node untouched.
  if (r.remaining() < node_record_size(form)) {
    r.fail();
    return false;
  }
  std::memset(&node, 0, sizeof node);
  char type[16], name[256], dev[15];
  r.i32(node.number);
  r.bytes(type, 16);
  r.bytes(name, l.name_width);
  decode_address_word(r, node.defined);
  decode_address_word(r, node.address);
  r.bytes(dev, 15);
  r.skip(1 + 4);
  copy_node_text(node.type, type, 16);
  // Received text may lack a terminator, so one is forced before copying.
  name[l.name_width - 1] = '\0';
  copy_node_text(node.name, name, 18);
  dev[14] = '\0';
  copy_node_text(node.devName, dev, 15);
  node.objectPointer = nullptr;
  return r.ok();
}
