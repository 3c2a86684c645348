/*
 * Limits the work a command's name lists can cause: the texts they lead to are charged to a budget
 * derived from the record's length, and the command is refused once that runs out. cmd_texts_fit
 * picks the lists by command code and feeds them to a single text_meter, so a peer-domain list and
 * the command's own list draw on the same budget. Offsets that are absent or lie outside the
 * record cost nothing and are not refused here.
 */
#include "tavd/commands/cmd_texts.h"

#include <algorithm>
#include <cstring>

#include "proto/tav_client/command_records.h"
#include "proto/tav_client/value_format.h"

namespace {

// Measures the texts a command names against what is left of its budget.
class text_meter {
 public:
  explicit text_meter(const cmd_view& c) : c_(c), left_(cmd_text_budget(c.len)) {}

  // The text at record offset off; false once the budget is exceeded.
  bool text_at(std::uint64_t off) {
    if (over_) return false;
    if (off == tavp::kAbsent || off >= c_.len) return true;
    std::uint64_t room = c_.len - off;
    // One byte more than the budget is enough to prove an excess, so a long text is not scanned to
    // its end. With 10 left, 9 characters and the NUL use 10 and fit; 10 characters fill the
    // 11-byte window and fail.
    std::uint64_t window = std::min<std::uint64_t>(room, left_ + 1);
    const void* nul = std::memchr(c_.p + off, 0, static_cast<std::size_t>(window));
    // Without a NUL in the window, the whole window is charged.
    std::uint64_t used = nul ? static_cast<const std::uint8_t*>(nul) - (c_.p + off) + 1 : window;
    if (used > left_) {
      over_ = true;
      return false;
    }
    // A text named twice is charged twice, so many offsets to one long text still run the budget
    // down.
    left_ -= used;
    return true;
  }
  // The texts whose offsets stand in `count` words from `array`.
  bool list(std::uint64_t count_field, std::uint64_t array) { return offsets(c_.u32(count_field), array, 4); }
  bool offsets(std::uint64_t count, std::uint64_t array, std::uint64_t stride) {
    for (std::uint64_t i = 0; i < count && c_.has(array + stride * i, 4); ++i)
      if (!text_at(c_.u32(array + stride * i))) return false;
    return !over_;
  }
  // Attribute value entries: each name, and the strings of a string array in
  // the data area (the node names of NodeNameList are read that way).
  bool attr_values(std::uint64_t count_field, std::uint64_t entries) {
    std::uint64_t n = c_.u32(count_field);
    std::uint32_t data_off = 0, data_len = 0;
    bool has_data = c_.data_area(&data_off, &data_len);
    for (std::uint64_t i = 0; i < n && c_.has(entries + tavp::kAttrValueSize * i, tavp::kAttrValueSize); ++i) {
      std::uint64_t e = entries + tavp::kAttrValueSize * i;
      if (!text_at(c_.u32(e + tavp::kOffAvNameOff))) return false;
      // Array types follow the scalar types in the same order, hence this sum for a string array.
      if (!has_data || c_.u32(e + tavp::kOffAvType) != tavp::kTypeFirstArray + (tavp::kTypeString - tavp::kTypeInt32))
        continue;
      std::uint64_t aoff = c_.u32(e + tavp::kOffAvValue);
      // Compares before subtracting, since data_len - aoff is unsigned and would wrap. An array
      // whose head does not fit is passed over, not refused.
      if (aoff > data_len || tavp::kArrayHeadSize > data_len - aoff) continue;
      std::uint64_t count = c_.u32(data_off + aoff);
      std::uint64_t first = data_off + aoff + tavp::kArrayHeadSize;
      // Limits the loop to the elements the data area can hold, whatever count the array states.
      std::uint64_t fit = (data_len - aoff - tavp::kArrayHeadSize) / tavp::kValueSize;
      for (std::uint64_t k = 0; k < std::min(count, fit); ++k) {
        std::uint64_t soff = c_.u32(first + tavp::kValueSize * k);
        if (soff < data_len && !text_at(data_off + soff)) return false;
      }
    }
    return !over_;
  }

 private:
  const cmd_view& c_;
  std::uint64_t left_;
  bool over_ = false;
};

}  // namespace

bool cmd_texts_fit(const cmd_view& c) {
  text_meter m(c);
  std::uint32_t code = c.code();
  if ((code == 0x38 || (code >= 0x3a && code <= 0x3d)) && (c.u32(tavp::kOffCmdFlags) & tavp::kCmdFlagPeerDomains)) {
    std::uint64_t pd = c.u32(tavp::kOffCmdPdListOff);
    if (!m.list(pd + tavp::kOffPdListCount, pd + tavp::kOffPdListNames)) return false;
  }
  switch (code) {
    case 3: case 4: case 5: case 0x38:
      return m.list(tavp::kOffCmdRegAttrCount, tavp::kOffCmdRegAttrOffs);
    case 0xa: case 0xb: case 0xc: case 0xd: case 0xe: case 0xf: case 0x3a: case 0x3b:
      return m.list(tavp::kOffCmdQueryAttrCount, tavp::kOffCmdQueryAttrOffs);
    case 0x10: case 0x11: case 0x12: case 0x14: case 0x15: case 0x16:
      return m.list(tavp::kOffCmdQdefNameCount, tavp::kOffCmdQdefNameOffs);
    case 0x34: case 0x3d: case 0x35:
      return m.list(tavp::kOffCmdNodeCount, tavp::kOffCmdNodeOffs);
    case 0x1a:
      return m.attr_values(tavp::kOffCmdDefineAttrCount, tavp::kOffCmdDefineAttrVals);
    case 0x1e: case 0x1f: case 0x20: case 0x3c:
      return m.attr_values(tavp::kOffCmdSetAttrCount, tavp::kOffCmdSetAttrVals);
    default:
      return true;
  }
}
