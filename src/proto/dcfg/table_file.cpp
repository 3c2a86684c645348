/*
 * Converts a table between its file bytes and a dcfg_file_image. The parser first proves length,
 * checksum and type, then locates the four areas, and only then walks the entries, resolving each
 * string and list through a Reader that checks offsets against their own area. The builder goes
 * the other way: it grows the areas separately, with offsets relative to each area, and joins them
 * behind the header at the end. Both sides take the entry size from entry_size and must agree on
 * the field offsets.
 */
#include "proto/dcfg/table_file.h"

#include <cstring>

namespace {

// memcpy reads the word in the host's byte order and works at any alignment, which a plain pointer
// cast would not.
std::uint32_t rd(const std::uint8_t* p, std::size_t off) {
  std::uint32_t v;
  std::memcpy(&v, p + off, 4);
  return v;
}
std::uint16_t rd16(const std::uint8_t* p, std::size_t off) {
  std::uint16_t v;
  std::memcpy(&v, p + off, 2);
  return v;
}

// Returns 0 for an unknown type, which the parser reports as DCFG_FILE_TYPE before it divides by
// the size.
std::size_t entry_size(std::uint32_t type) {
  switch (type) {
    case 1: return 48;
    case 2: return 16;
    case 3: return 44;
    case 4: return 36;
    default: return 0;
  }
}

struct Area {
  const std::uint8_t* p = nullptr;
  std::uint32_t size = 0;
  // Subtracting instead of adding avoids wraparound. With size 100, off 96 and n 8, the first test
  // passes and 8 <= 4 fails.
  bool has(std::uint64_t off, std::uint64_t n) const { return off <= size && n <= size - off; }
};

// The areas point into the caller's buffer, which must stay in place while the Reader is used; the
// strings and lists it hands out are copies.
struct Reader {
  Area entries, names, addrs, strings;
  bool text(std::uint32_t off, std::string* s) const {
    if (off >= strings.size) return false;
    // The search stops at the end of the area, so a last string without its NUL is refused rather
    // than read on into other bytes.
    const void* nul = std::memchr(strings.p + off, 0, strings.size - off);
    if (!nul) return false;
    s->assign(reinterpret_cast<const char*>(strings.p + off), static_cast<const char*>(nul));
    return true;
  }
  bool name_list(std::uint32_t off, std::uint32_t count, std::vector<std::string>* out) const {
    // The offset of an empty list is not looked at, so it may hold any value.
    if (count == 0) return true;
    if (!names.has(off, 4ull * count)) return false;
    for (std::uint32_t i = 0; i < count; ++i) {
      std::string s;
      if (!text(rd(names.p, off + 4ull * i), &s)) return false;
      out->push_back(std::move(s));
    }
    return true;
  }
  bool addr_list(std::uint32_t off, std::uint32_t count, std::vector<std::uint32_t>* out) const {
    if (count == 0) return true;
    if (!addrs.has(off, 4ull * count)) return false;
    for (std::uint32_t i = 0; i < count; ++i) out->push_back(rd(addrs.p, off + 4ull * i));
    return true;
  }
};

bool area(const std::uint8_t* p, std::size_t size, std::size_t off_word, std::size_t size_word, Area* a) {
  std::uint32_t off = rd(p, off_word), n = rd(p, size_word);
  // An empty area keeps its null pointer and size 0, whatever its offset says. Later lookups of a
  // string or a non-empty list in it then fail on the size, before the pointer is used.
  if (n == 0) return true;
  if (off > size || n > size - off) return false;
  a->p = p + off;
  a->size = n;
  return true;
}

}  // namespace

int dcfg_parse_table(const std::uint8_t* p, std::size_t size, std::uint32_t type, dcfg_file_image* out) {
  if (size < kDcfgHeaderSize || rd(p, 0) != size) return DCFG_FILE_LENGTH;
  // The sum starts from the length word and the loop from offset 8, which keeps the checksum word
  // at 4 out of its own calculation.
  std::uint32_t sum = rd(p, 0);
  for (std::size_t off = 8; off + 4 <= size; off += 4) sum ^= rd(p, off);
  if (sum != rd(p, 4)) return DCFG_FILE_CHECKSUM;
  if (rd(p, 12) != type) return DCFG_FILE_TYPE;
  std::size_t es = entry_size(type);
  if (!es) return DCFG_FILE_TYPE;
  Reader r;
  if (!area(p, size, 20, 24, &r.entries) || !area(p, size, 32, 36, &r.names) || !area(p, size, 44, 48, &r.addrs) ||
      !area(p, size, 56, 60, &r.strings))
    return DCFG_FILE_LAYOUT;
  // An empty entry area means no records, even if the count word is not 0.
  std::uint32_t count = r.entries.size ? rd(p, 28) : 0;
  // Keeps each entry inside its area: 100 bytes of type 3 entries hold 100 / 44 = 2, so a count of
  // 3 is refused.
  if (count > r.entries.size / es) return DCFG_FILE_LAYOUT;
  // From here on *out is changed. Records are appended, and a layout error in the loop leaves the
  // earlier ones there, so the result counts only with DCFG_FILE_OK and an image that came in
  // empty.
  out->type = type;
  out->seqno = rd(p, 8);
  out->status_area_size = type == 1 ? rd(p, 52) : 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint8_t* e = r.entries.p + es * i;
    if (type == 2) {
      dcfg_group_rec g;
      g.seqno = rd(e, 8);
      g.flags = rd16(e, 14);
      if (!r.text(rd(e, 0), &g.name) || !r.name_list(rd(e, 4), rd16(e, 12), &g.members)) return DCFG_FILE_LAYOUT;
      out->groups.push_back(std::move(g));
      continue;
    }
    // Types 1, 3 and 4 share the first 24 bytes of an entry; the fields behind them differ by
    // type.
    dcfg_node_rec n;
    std::memcpy(&n.node_id, e, 8);
    n.node_number = rd16(e, 16);
    n.status = rd16(e, 18);
    n.func_level = rd16(e, 20);
    bool ok = true;
    if (type == 1) {
      n.seqno = rd(e, 36);
      n.flags = rd16(e, 44);
      ok = r.text(rd(e, 24), &n.key_token) && r.name_list(rd(e, 28), rd16(e, 40), &n.names) &&
           r.addr_list(rd(e, 32), rd16(e, 42), &n.addresses);
    } else if (type == 3) {
      n.seqno = rd(e, 36);
      n.flags = rd16(e, 42);
      // A type 3 entry points straight at one string, not at a name list, so the name is wrapped
      // into a list of one.
      std::string name;
      ok = r.text(rd(e, 24), &n.key_token) && r.text(rd(e, 28), &name) && r.addr_list(rd(e, 32), rd16(e, 40), &n.addresses);
      n.names.push_back(std::move(name));
    } else {
      n.seqno = rd(e, 28);
      n.flags = rd16(e, 34);
      ok = r.name_list(rd(e, 24), rd16(e, 32), &n.names);
    }
    if (!ok) return DCFG_FILE_LAYOUT;
    out->nodes.push_back(std::move(n));
  }
  return DCFG_FILE_OK;
}

std::vector<std::uint8_t> dcfg_build_table(const dcfg_file_image& img) {
  std::size_t es = entry_size(img.type);
  std::vector<std::uint8_t> entries, names, addrs, strings;
  // Grows the vector with zeros when the write ends past it, so writing at v.size() appends.
  auto put = [](std::vector<std::uint8_t>& v, std::size_t off, const void* src, std::size_t n) {
    if (v.size() < off + n) v.resize(off + n, 0);
    std::memcpy(v.data() + off, src, n);
  };
  auto u32 = [&](std::vector<std::uint8_t>& v, std::size_t off, std::uint32_t x) { put(v, off, &x, 4); };
  auto u16 = [&](std::vector<std::uint8_t>& v, std::size_t off, std::uint16_t x) { put(v, off, &x, 2); };
  auto str = [&](const std::string& s) {
    std::uint32_t at = static_cast<std::uint32_t>(strings.size());
    strings.insert(strings.end(), s.begin(), s.end());
    strings.push_back(0);
    return at;
  };
  auto list = [&](const std::vector<std::string>& l) {
    std::uint32_t at = static_cast<std::uint32_t>(names.size());
    // str adds only to the string area, so names.size() is the same whichever argument is
    // evaluated first.
    for (const std::string& s : l) u32(names, names.size(), str(s));
    return at;
  };
  auto alist = [&](const std::vector<std::uint32_t>& l) {
    std::uint32_t at = static_cast<std::uint32_t>(addrs.size());
    for (std::uint32_t a : l) u32(addrs, addrs.size(), a);
    return at;
  };
  std::size_t count = img.type == 2 ? img.groups.size() : img.nodes.size();
  // Full size and zeroed up front, which leaves the reserved fields at 0.
  entries.assign(es * count, 0);
  for (std::size_t i = 0; i < count; ++i) {
    std::size_t e = es * i;
    if (img.type == 2) {
      const dcfg_group_rec& g = img.groups[i];
      u32(entries, e, str(g.name));
      u32(entries, e + 4, list(g.members));
      u32(entries, e + 8, g.seqno);
      u16(entries, e + 12, static_cast<std::uint16_t>(g.members.size()));
      u16(entries, e + 14, g.flags);
      continue;
    }
    const dcfg_node_rec& n = img.nodes[i];
    put(entries, e, &n.node_id, 8);
    u32(entries, e + 12, img.type);
    u16(entries, e + 16, n.node_number);
    u16(entries, e + 18, n.status);
    u16(entries, e + 20, n.func_level);
    if (img.type == 1) {
      u32(entries, e + 24, str(n.key_token));
      u32(entries, e + 28, list(n.names));
      u32(entries, e + 32, alist(n.addresses));
      u32(entries, e + 36, n.seqno);
      u16(entries, e + 40, static_cast<std::uint16_t>(n.names.size()));
      u16(entries, e + 42, static_cast<std::uint16_t>(n.addresses.size()));
      u16(entries, e + 44, n.flags);
    } else if (img.type == 3) {
      u32(entries, e + 24, str(n.key_token));
      // There is room for one name here, so only the first is written.
      u32(entries, e + 28, str(n.names.empty() ? "" : n.names[0]));
      u32(entries, e + 32, alist(n.addresses));
      u32(entries, e + 36, n.seqno);
      u16(entries, e + 40, static_cast<std::uint16_t>(n.addresses.size()));
      u16(entries, e + 42, n.flags);
    } else {
      u32(entries, e + 24, list(n.names));
      u32(entries, e + 28, n.seqno);
      u16(entries, e + 32, static_cast<std::uint16_t>(n.names.size()));
      u16(entries, e + 34, n.flags);
    }
  }
  // Rounds each area up to a multiple of 4: 13 bytes become 16, 12 stay 12. The areas then start
  // aligned and the checksum loop reaches the last byte.
  for (auto* v : {&entries, &names, &addrs, &strings}) v->resize((v->size() + 3) & ~std::size_t{3}, 0);
  std::vector<std::uint8_t> f(kDcfgHeaderSize, 0);
  auto add_area = [&](std::size_t off_word, std::size_t size_word, const std::vector<std::uint8_t>& a) {
    // The current end of the file is where the area will start, so the offset must be taken before
    // the insert.
    u32(f, off_word, a.empty() ? 0 : static_cast<std::uint32_t>(f.size()));
    u32(f, size_word, static_cast<std::uint32_t>(a.size()));
    f.insert(f.end(), a.begin(), a.end());
  };
  u32(f, 8, img.seqno);
  u32(f, 12, img.type);
  add_area(20, 24, entries);
  u32(f, 28, static_cast<std::uint32_t>(count));
  add_area(32, 36, names);
  add_area(44, 48, addrs);
  u32(f, 52, img.status_area_size);
  add_area(56, 60, strings);
  // The length needs all areas in place, and the checksum must follow every other header word.
  u32(f, 0, static_cast<std::uint32_t>(f.size()));
  std::uint32_t sum = static_cast<std::uint32_t>(f.size());
  for (std::size_t off = 8; off + 4 <= f.size(); off += 4) sum ^= rd(f.data(), off);
  u32(f, 4, sum);
  return f;
}
