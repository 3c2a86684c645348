/*
 * Builds and reads the messages that peer daemons exchange. The make functions lay out a record in
 * the requested byte order and pass it to a FragmentBuilder, which cuts it into fragments, appends
 * handle blocks and numbers the result in finish. Readers of kinds 1 and 2 take the sender's order
 * as an argument and convert while reading; the others load host order, so convert_message has to
 * run before them. Readers check lengths and offsets before use and may leave the output partly
 * filled when they fail.
 */
#include "proto/tav_peer/peer_records.h"

#include <algorithm>
#include <cstring>

#include "proto/tav_peer/peer_convert.h"

namespace tpeer {

namespace {

// Rounds up to a multiple of 8: 0 stays 0, 6 becomes 8 and 16 stays 16.
std::size_t round8(std::size_t n) { return (n + 7) & ~std::size_t{7}; }

// A name of `len` bytes with its NUL at the end, from a record's bytes.
bool name_at(const std::uint8_t* rec, std::size_t rec_len, std::size_t off, std::size_t len, std::string* out) {
  // Testing off first keeps rec_len - off from wrapping below zero. A length of 0 is refused
  // because even an empty name has its NUL.
  if (len == 0 || off > rec_len || len > rec_len - off) return false;
  const char* p = reinterpret_cast<const char*>(rec + off);
  // The last byte must be the only NUL, so the stated length and the string agree. With len 1 the
  // search covers no bytes and the name comes out empty.
  if (p[len - 1] != 0 || std::memchr(p, 0, len - 1)) return false;
  out->assign(p, len - 1);
  return true;
}

}  // namespace

// ---- fragments

FragmentBuilder::FragmentBuilder(std::uint8_t kind, const SendIds& ids, ByteOrder order, std::uint16_t reg_flag)
    : order_(order) {
  // These fields are the same in every fragment; open copies them from base_. The fragment number
  // and count keep their defaults until finish sets them.
  base_.kind = kind;
  base_.seqno = ids.seqno;
  base_.incarnation = ids.incarnation;
  base_.smb_index = ids.smb_index;
  base_.reg_flag = reg_flag;
}

// Appends a fragment that holds only a header, with data length 0. The new element can move the
// vector's storage, so references to earlier fragments must not be used after this call.
Bytes& FragmentBuilder::open() {
  Bytes f(kHeaderSize, 0);
  put_header(f.data(), base_, order_);
  frags_.push_back(std::move(f));
  sealed_last_ = false;
  return frags_.back();
}

void FragmentBuilder::set_u32(Bytes& f, std::size_t off, std::uint32_t v) { store_u32(f.data() + off, v, order_); }
void FragmentBuilder::set_u16(Bytes& f, std::size_t off, std::uint16_t v) { store_u16(f.data() + off, v, order_); }
// The header itself holds the running data length, so it has to be read back in the order it was
// stored in.
std::uint32_t FragmentBuilder::data_len(const Bytes& f) const { return load_u32(f.data() + kOffDataLen, order_); }

std::size_t FragmentBuilder::last_data_len() const { return frags_.empty() ? 0 : data_len(frags_.back()); }

void FragmentBuilder::new_fragment() { open(); }

// Spreads n bytes over as many fragments as they need, filling the last open one first. With 4000
// bytes used and 100 to add, 24 go into the current fragment and 76 into a new one.
void FragmentBuilder::add_data(const std::uint8_t* p, std::size_t n) {
  // A sealed fragment already ends in a handle or text block. Data appended behind that block
  // would not be contiguous with the data the header counts.
  if (frags_.empty() || sealed_last_) open();
  while (n) {
    Bytes* f = &frags_.back();
    std::size_t used = data_len(*f);
    if (used == kMaxData) {
      // f is taken again from open, as the old pointer may dangle once the vector has grown.
      f = &open();
      used = 0;
    }
    std::size_t take = std::min(n, kMaxData - used);
    f->insert(f->end(), p, p + take);
    set_u32(*f, kOffDataLen, static_cast<std::uint32_t>(used + take));
    p += take;
    n -= take;
  }
}

// Puts as many records as fit behind the data of the last fragment, then opens fragments of at
// most per_fragment records without data. The records must already be in the target byte order,
// since they are copied as bytes.
void FragmentBuilder::add_handle_records(const std::uint8_t* recs, std::size_t count, std::size_t rec_size,
                                         std::size_t per_fragment) {
  if (count == 0) return;
  if (frags_.empty()) open();
  Bytes* f = &frags_.back();
  std::size_t used = data_len(*f);
  std::size_t here = 0;
  // A block shares the data's fragment only if it starts on a multiple of 8. For 24-byte records,
  // 1000 data bytes end at 1048 and leave room for 3024 / 24 = 126; with 1001 data bytes the block
  // would start at 1049, so all records go into new fragments.
  if (!sealed_last_ && (kHeaderSize + used) % 8 == 0) here = std::min(count, (kMaxData - used) / rec_size);
  // Advances recs and shrinks count, both captured by reference, so each call continues where the
  // last one stopped. The offset is taken before the insert, while the fragment's size is still
  // the block's start.
  auto place = [&](Bytes& frag, std::size_t n) {
    set_u16(frag, kOffRhOffset, static_cast<std::uint16_t>(frag.size()));
    set_u16(frag, kOffRhCount, static_cast<std::uint16_t>(n));
    frag.insert(frag.end(), recs, recs + n * rec_size);
    recs += n * rec_size;
    count -= n;
    sealed_last_ = true;
  };
  if (here) place(*f, here);
  while (count) {
    Bytes& g = open();
    place(g, std::min(count, per_fragment));
  }
}

// Attaches one block that cannot be split, and returns false without changing the fragment if it
// does not fit. The count is the caller's: 0 marks a block that holds text instead of handle
// records.
bool FragmentBuilder::set_trailing_block(const std::uint8_t* p, std::size_t n, std::uint16_t count) {
  if (frags_.empty()) open();
  Bytes& f = frags_.back();
  if (f.size() > kMaxFragment || n > kMaxFragment - f.size()) return false;
  set_u16(f, kOffRhOffset, static_cast<std::uint16_t>(f.size()));
  set_u16(f, kOffRhCount, count);
  f.insert(f.end(), p, p + n);
  sealed_last_ = true;
  return true;
}

// Numbers the fragments from 1 and writes the total into each, which is possible only now that no
// more will be added. A builder that got nothing still yields one empty fragment. The fragments
// are moved out, so the builder is finished after this call.
std::vector<Bytes> FragmentBuilder::finish() {
  if (frags_.empty()) open();
  auto n = static_cast<std::uint16_t>(frags_.size());
  for (std::size_t i = 0; i < frags_.size(); ++i) {
    set_u16(frags_[i], kOffFragNo, static_cast<std::uint16_t>(i + 1));
    set_u16(frags_[i], kOffFragCount, n);
  }
  return std::move(frags_);
}

// ---- kind 1

void put_handle(std::uint8_t* p, const kz_resource_handle_t& h, ByteOrder o) {
  // Fields are stored one by one at fixed offsets, 2 + 2 + 4 x 4 = 20 bytes, so neither struct
  // padding nor the alignment of p matters.
  store_u16(p, h.header, o);
  store_u16(p + 2, h.location, o);
  store_u32(p + 4, h.id1, o);
  store_u32(p + 8, h.id2, o);
  store_u32(p + 12, h.id3, o);
  store_u32(p + 16, h.id4, o);
}

kz_resource_handle_t get_handle(const std::uint8_t* p, ByteOrder o) {
  kz_resource_handle_t h{};
  h.header = load_u16(p, o);
  h.location = load_u16(p + 2, o);
  h.id1 = load_u32(p + 4, o);
  h.id2 = load_u32(p + 8, o);
  h.id3 = load_u32(p + 12, o);
  h.id4 = load_u32(p + 16, o);
  return h;
}

void put_handle_record(std::uint8_t* p, const HandleRecord& r, ByteOrder o) {
  put_handle(p, r.handle, o);
  store_u16(p + 20, r.slot, o);
  store_u16(p + 22, r.flags, o);
}

HandleRecord get_handle_record(const std::uint8_t* p, ByteOrder o) {
  HandleRecord r;
  r.handle = get_handle(p, o);
  r.slot = load_u16(p + 20, o);
  r.flags = load_u16(p + 22, o);
  return r;
}

// Lays out the fixed part, then locale, identity, codes and arguments without gaps; a reader finds
// each section by adding up the lengths before it. The locale, identity and argument bytes are
// copied as given, so they must already be in order o.
Bytes make_command_record(const PeerCommandParts& c, ByteOrder o) {
  // Codes and arguments are padded with zeros and their padded lengths are recorded. Three codes
  // take 6 bytes and are announced as 8, so the number of codes has to come from the command
  // count, and a reader may see up to 7 extra argument bytes.
  std::size_t codes_len = round8(2 * c.codes.size());
  std::size_t args_len = round8(c.args.size());
  Bytes r(kPmcFixed + c.locale.size() + c.identity.size() + codes_len + args_len, 0);
  std::uint8_t* p = r.data();
  store_u16(p, c.class_id, o);
  store_u16(p + 2, c.flags, o);
  p[4] = c.kind;
  p[5] = c.version;
  store_u16(p + 6, static_cast<std::uint16_t>(kPmcFixed), o);
  store_u32(p + 8, c.commands, o);
  store_u32(p + 12, static_cast<std::uint32_t>(kPmcSections), o);
  store_u32(p + 16, static_cast<std::uint32_t>(c.locale.size()), o);
  store_u32(p + 20, static_cast<std::uint32_t>(c.identity.size()), o);
  store_u32(p + 24, static_cast<std::uint32_t>(codes_len), o);
  store_u32(p + 28, static_cast<std::uint32_t>(args_len), o);
  std::size_t at = kPmcFixed;
  if (!c.locale.empty()) std::memcpy(p + at, c.locale.data(), c.locale.size());
  at += c.locale.size();
  if (!c.identity.empty()) std::memcpy(p + at, c.identity.data(), c.identity.size());
  at += c.identity.size();
  for (std::size_t i = 0; i < c.codes.size(); ++i) store_u16(p + at + 2 * i, c.codes[i], o);
  at += codes_len;
  if (!c.args.empty()) std::memcpy(p + at, c.args.data(), c.args.size());
  return r;
}

std::vector<Bytes> make_command_message(const Bytes& record, const std::vector<HandleRecord>& handles,
                                        const SendIds& ids, std::uint16_t reg_flag, ByteOrder o) {
  FragmentBuilder b(kCommand, ids, o, reg_flag);
  b.add_data(record.data(), record.size());
  if (!handles.empty()) {
    Bytes recs(handles.size() * kPmrSize);
    for (std::size_t i = 0; i < handles.size(); ++i) put_handle_record(recs.data() + i * kPmrSize, handles[i], o);
    b.add_handle_records(recs.data(), handles.size(), kPmrSize, kPmrPerFragment);
  }
  return b.finish();
}

// Takes the record out of the joined data, since any section may cross a fragment boundary.
// Integers in the fixed part, the codes and the handle records are loaded in the sender's order;
// locale, identity and arguments are copied first and then converted in place.
int read_command(const Message& m, std::uint8_t conversion, PeerCommand* out) {
  DataCursor cur(m);
  std::uint8_t fixed[kPmcFixed];
  if (!cur.read(fixed, sizeof fixed)) return kMalformed;
  ByteOrder o = conversion ? order_of_code(conversion) : kHostOrder;
  PeerCommandParts& c = out->parts;
  c.class_id = load_u16(fixed, o);
  c.flags = load_u16(fixed + 2, o);
  c.kind = fixed[4];
  c.version = fixed[5];
  std::uint16_t hdr_len = load_u16(fixed + 6, o);
  c.commands = load_u32(fixed + 8, o);
  std::uint32_t sections = load_u32(fixed + 12, o);
  if (hdr_len < kPmcFixed || sections < kPmcSections || c.commands == 0 || c.commands > kMaxPeerCommands)
    return kMalformed;
  std::uint32_t lens[kPmcSections];
  for (std::size_t i = 0; i < kPmcSections; ++i) lens[i] = load_u32(fixed + 16 + 4 * i, o);
  // Section lengths past the four this daemon reads, and any header beyond them.
  std::size_t extra = std::size_t{sections - kPmcSections} * 4;
  std::size_t head = kPmcFixed + extra;
  if (hdr_len > head) extra += hdr_len - head;
  // The sum is 64 bits wide, because four 32-bit lengths could wrap a 32-bit total and pass the
  // test. It comes before the resizes, so a false length cannot cause a huge allocation.
  std::uint64_t need = extra;
  for (std::uint32_t l : lens) need += l;
  if (need > cur.remaining()) return kMalformed;
  // The section may be longer than the codes because of its padding, but not shorter, or the loop
  // that loads the codes would read past its end.
  if (lens[2] < 2 * std::uint64_t{c.commands}) return kMalformed;
  cur.skip(extra);
  c.locale.resize(lens[0]);
  c.identity.resize(lens[1]);
  Bytes codes(lens[2]);
  c.args.resize(lens[3]);
  cur.read(c.locale.data(), lens[0]);
  cur.read(c.identity.data(), lens[1]);
  cur.read(codes.data(), lens[2]);
  cur.read(c.args.data(), lens[3]);
  c.codes.resize(c.commands);
  for (std::uint32_t i = 0; i < c.commands; ++i) c.codes[i] = load_u16(codes.data() + 2 * i, o);
  if (conversion) {
    if (!c.locale.empty() && convert_locinfo(c.locale.data(), c.locale.size()) != kOk) return kMalformed;
    if (!c.identity.empty() && convert_credinfo(c.identity.data(), c.identity.size()) != kOk) return kMalformed;
    // The converter's own code is passed on, so the caller can tell a command that cannot be
    // converted from a malformed one.
    if (int rc = convert_commands(c.args.data(), c.args.size(), c.kind)) return rc;
  }
  out->handles.clear();
  for (std::size_t i = 0; i < m.frags.size(); ++i) {
    const Header& h = m.headers[i];
    // Handles are appended in fragment order, which keeps them in the order the sender listed
    // them.
    for (std::size_t k = 0; k < h.rh_count; ++k) out->handles.push_back(get_handle_record(m.handles(i) + k * kPmrSize, o));
  }
  return kOk;
}

// ---- kind 2

std::vector<Bytes> make_response_message(const std::vector<Span>& records, const SendIds& ids, ByteOrder o) {
  FragmentBuilder b(kResponse, ids, o);
  for (const Span& r : records) {
    // Keeps a frame's prefix in one piece: with 4020 bytes used only 4 are left, so the frame
    // starts in a new fragment. With exactly 8 left the prefix fills the fragment and its record
    // begins in the next.
    if (b.fragments() == 0 || kMaxData - b.last_data_len() < kPrhSize) b.new_fragment();
    std::uint8_t prh[kPrhSize];
    store_u32(prh, static_cast<std::uint32_t>(r.n), o);
    store_u32(prh + 4, 0, o);
    b.add_data(prh, sizeof prh);
    b.add_data(r.p, r.n);
  }
  return b.finish();
}

// Returns 1 with a record, 0 at the end of the data and -1 when a frame does not fit. The record's
// own bytes are handed out unconverted; only the length in the prefix is read in the sender's
// order.
int ResponseReader::next(Bytes* record) {
  if (cur_.remaining() == 0) return 0;
  // Fewer than 8 bytes cannot hold a prefix, so they are skipped as the unused tail the writer
  // leaves there. If the next fragment is also too short for a prefix, the stream is malformed.
  if (cur_.left_in_fragment() < kPrhSize) {
    cur_.next_fragment();
    if (cur_.remaining() == 0) return 0;
    if (cur_.left_in_fragment() < kPrhSize) return -1;
  }
  std::uint8_t prh[kPrhSize];
  cur_.read(prh, sizeof prh);
  std::uint32_t n = load_u32(prh, conv_ ? order_of_code(conv_) : kHostOrder);
  // The length is held against all remaining data, not just this fragment, because a record may
  // run on into later ones.
  if (n > cur_.remaining()) return -1;
  record->resize(n);
  cur_.read(record->data(), n);
  return 1;
}

void put_trailer(std::uint8_t* p, const Trailer& t, ByteOrder o) {
  // The fields fill 24 bytes without gaps, with the 64-bit node id at 16; get_trailer must use the
  // same offsets.
  store_u32(p, t.id1, o);
  store_u32(p + 4, t.id2, o);
  store_u32(p + 8, t.node_word, o);
  store_u16(p + 12, t.flags, o);
  store_u16(p + 14, t.reserved, o);
  store_u64(p + 16, t.node_id, o);
}

Trailer get_trailer(const std::uint8_t* p, ByteOrder o) {
  Trailer t;
  t.id1 = load_u32(p, o);
  t.id2 = load_u32(p + 4, o);
  t.node_word = load_u32(p + 8, o);
  t.flags = load_u16(p + 12, o);
  t.reserved = load_u16(p + 14, o);
  t.node_id = load_u64(p + 16, o);
  return t;
}

// ---- kind 3

std::vector<Bytes> make_sami_message(const SamiResponse& r, const std::string& text,
                                     const std::vector<kz_resource_handle_t>& handles, const SendIds& ids,
                                     ByteOrder o) {
  FragmentBuilder b(kSamiResponse, ids, o);
  std::uint8_t rec[kPsrSize];
  store_u32(rec, r.result, o);
  store_u32(rec + 4, r.id1, o);
  store_u32(rec + 8, r.id2, o);
  store_u32(rec + 12, r.type, o);
  store_u64(rec + 16, r.value, o);
  b.add_data(rec, sizeof rec);
  // With a result code the handles are ignored and the text takes their place. It is cut to 3999
  // bytes so that the NUL still fits, and the block then always fits behind the 72 bytes of header
  // and record.
  if (r.result != 0) {
    Bytes t(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(std::min(text.size(), kMaxSamiText - 1)));
    t.push_back(0);
    b.set_trailing_block(t.data(), t.size(), 0);
    return b.finish();
  }
  Bytes recs(handles.size() * kHandleSize);
  for (std::size_t i = 0; i < handles.size(); ++i) put_handle(recs.data() + i * kHandleSize, handles[i], o);
  // The record ends at 72, a multiple of 8, so handles start in the first fragment: 450 of them
  // are split into 200, 200 and 50.
  b.add_handle_records(recs.data(), handles.size(), kHandleSize, kSamiHandlesPerFragment);
  return b.finish();
}

int read_sami(const Message& m, SamiMessage* out) {
  // The length must match exactly, as the record is the only data the first fragment carries.
  if (m.data_len(0) != kPsrSize) return kMalformed;
  const std::uint8_t* d = m.data(0);
  out->rsp.result = load_u32(d, kHostOrder);
  out->rsp.id1 = load_u32(d + 4, kHostOrder);
  out->rsp.id2 = load_u32(d + 8, kHostOrder);
  out->rsp.type = load_u32(d + 12, kHostOrder);
  out->rsp.value = load_u64(d + 16, kHostOrder);
  out->text.clear();
  out->handles.clear();
  if (out->rsp.result != 0) {
    const Header& h = m.headers[0];
    if (h.rh_offset) {
      const Bytes& f = m.frags[0];
      const char* t = reinterpret_cast<const char*>(f.data() + h.rh_offset);
      // The text has no length field, so the search for its NUL is limited to the bytes from the
      // offset to the end of the fragment. An offset at the very end leaves no room and is
      // malformed.
      std::size_t room = f.size() - h.rh_offset;
      const void* nul = std::memchr(t, 0, room);
      if (!nul) return kMalformed;
      out->text.assign(t, static_cast<const char*>(nul));
    }
    return kOk;
  }
  // Handles stay grouped by fragment; one without handles adds an empty group, so the group index
  // equals the fragment index.
  for (std::size_t i = 0; i < m.frags.size(); ++i) {
    std::vector<kz_resource_handle_t> hs;
    for (std::size_t k = 0; k < m.headers[i].rh_count; ++k) hs.push_back(get_handle(m.handles(i) + k * kHandleSize));
    out->handles.push_back(std::move(hs));
  }
  return kOk;
}

// ---- kind 4

std::vector<Bytes> make_reject_message(const Reject& r, const SendIds& ids, ByteOrder o) {
  FragmentBuilder b(kReject, ids, o);
  std::uint8_t rec[kPrrSize] = {};
  store_u32(rec, r.reason, o);
  store_u32(rec + 4, r.id1, o);
  store_u32(rec + 8, r.id2, o);
  store_u16(rec + 12, r.class_id, o);
  // The kind is a single byte and needs no byte order; the byte after it stays 0 from the
  // initializer.
  rec[14] = r.kind;
  b.add_data(rec, sizeof rec);
  return b.finish();
}

int read_reject(const Message& m, Reject* out) {
  if (m.data_len(0) < kPrrSize) return kMalformed;
  const std::uint8_t* d = m.data(0);
  out->reason = load_u32(d, kHostOrder);
  out->id1 = load_u32(d + 4, kHostOrder);
  out->id2 = load_u32(d + 8, kHostOrder);
  out->class_id = load_u16(d + 12, kHostOrder);
  out->kind = d[14];
  return kOk;
}

// ---- kinds 5, 6

std::size_t mn_pd_ids_per_fragment(std::size_t name_len) {
  // Sized for the long form, so it holds for both: 24 + 8n + name_len stays within 4024. A name
  // length of 12 gives 3980 / 8 + 1 = 498 ids and a record of 4020 bytes. At least one id is
  // always allowed, so the loop over the ids advances.
  return name_len >= 3992 ? 1 : (3992 - name_len) / 8 + 1;
}

std::vector<Bytes> make_mn_pd_message(const MnPd& r, const SendIds& ids, ByteOrder o) {
  FragmentBuilder b(r.long_form ? kMnPdLong : kMnPdShort, ids, o);
  std::size_t name_len = r.name.size() + 1;
  std::size_t fixed = r.long_form ? kPpdrLongFixed : kPpdrShortFixed;
  bool with_ids = r.in_peer_domain && !r.node_ids.empty();
  std::size_t per = mn_pd_ids_per_fragment(name_len);
  std::size_t done = 0;
  // Runs at least once, so a node without ids still sends one record. Each further record repeats
  // the fixed part and the name, and can be read without the others.
  do {
    std::size_t n = with_ids ? std::min(per, r.node_ids.size() - done) : 0;
    // The name thus starts 8 bytes after the fixed part even without ids, at 24 in the short form
    // and 32 in the long one.
    std::size_t id_bytes = n ? 8 * n : 8;
    Bytes rec(fixed + id_bytes + name_len, 0);
    std::uint8_t* p = rec.data();
    // The first word says whether the node is in a peer domain. The record's
    // layout has it say whether ids follow; the server's receive side keeps or
    // drops the node's membership by it, and a server below level 9 (or a
    // domain without an internal cluster id) gets no ids from a member: read
    // as "ids follow" it would take every member for a node in no domain. For
    // a server of level 9 or more and a domain with a cluster id, ids follow
    // exactly when the node is in a peer domain, and both readings agree.
    store_u16(p, r.in_peer_domain ? 1 : 0, o);
    store_u16(p + 2, static_cast<std::uint16_t>(n), o);
    store_u16(p + 4, static_cast<std::uint16_t>(name_len), o);
    store_u16(p + 6, static_cast<std::uint16_t>(fixed + id_bytes), o);
    if (r.long_form) {
      store_u32(p + 8, r.active_version, o);
      store_u64(p + 16, r.cluster_id, o);
    } else {
      store_u64(p + 8, r.cluster_id, o);
    }
    for (std::size_t i = 0; i < n; ++i) store_u64(p + fixed + 8 * i, r.node_ids[done + i], o);
    std::memcpy(p + fixed + id_bytes, r.name.c_str(), name_len);
    // Starts each later record in its own fragment; otherwise add_data would append it to the one
    // before. The first needs no call, as add_data opens a fragment itself.
    if (b.fragments()) b.new_fragment();
    b.add_data(rec.data(), rec.size());
    done += n;
  } while (with_ids && done < r.node_ids.size());
  return b.finish();
}

// Reads the record of fragment i alone; a caller that wants the whole id list has to go through
// the fragments and join them.
int read_mn_pd(const Message& m, std::size_t i, MnPd* out) {
  const std::uint8_t* d = m.data(i);
  std::size_t n = m.data_len(i);
  out->long_form = m.first().kind == kMnPdLong;
  std::size_t fixed = out->long_form ? kPpdrLongFixed : kPpdrShortFixed;
  if (n < fixed) return kMalformed;
  out->in_peer_domain = (load_u16(d, kHostOrder) & 1) != 0;
  std::uint16_t count = load_u16(d + 2, kHostOrder);
  std::uint16_t name_len = load_u16(d + 4, kHostOrder), name_off = load_u16(d + 6, kHostOrder);
  if (out->long_form) {
    out->active_version = load_u32(d + 8, kHostOrder);
    out->cluster_id = load_u64(d + 16, kHostOrder);
  } else {
    out->active_version = 0;
    out->cluster_id = load_u64(d + 8, kHostOrder);
  }
  // The count is checked by division before it sizes the loop, and the name may not begin inside
  // the ids. Two ids in the short form end at 16 + 16 = 32, the lowest offset allowed.
  if (count > (n - fixed) / 8 || name_off < fixed + 8 * std::size_t{count}) return kMalformed;
  out->node_ids.clear();
  for (std::uint16_t k = 0; k < count; ++k) out->node_ids.push_back(load_u64(d + fixed + 8 * k, kHostOrder));
  if (!name_at(d, n, name_off, name_len, &out->name)) return kMalformed;
  return kOk;
}

// ---- kind 7

std::vector<Bytes> make_active_version_message(std::uint32_t version, const SendIds& ids, ByteOrder o) {
  FragmentBuilder b(kActiveVersion, ids, o);
  std::uint8_t rec[kPavSize] = {};
  store_u32(rec, version, o);
  b.add_data(rec, sizeof rec);
  return b.finish();
}

int read_active_version(const Message& m, std::uint32_t* version) {
  if (m.data_len(0) < kPavSize) return kMalformed;
  *version = load_u32(m.data(0), kHostOrder);
  return kOk;
}

// ---- kind 8

std::size_t class_list_size(const std::vector<ClassEntry>& entries) {
  std::size_t n = 4;
  for (const ClassEntry& e : entries) n += kPclrEntry + e.name.size() + 1;
  return n;
}

std::vector<Bytes> make_class_list_message(const std::vector<ClassEntry>& entries, const SendIds& ids, ByteOrder o) {
  FragmentBuilder b(kClassList, ids, o);
  Bytes rec(class_list_size(entries), 0);
  std::uint8_t* p = rec.data();
  // Name offsets count from this area, not from the record start. Two entries put it at 4 + 24 =
  // 28; if the first name is 3 characters long, the second name has offset 4.
  std::size_t area = 4 + kPclrEntry * entries.size();
  store_u16(p, static_cast<std::uint16_t>(entries.size()), o);
  store_u16(p + 2, static_cast<std::uint16_t>(area), o);
  std::size_t at = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    std::uint8_t* e = p + 4 + kPclrEntry * i;
    const ClassEntry& c = entries[i];
    store_u32(e, c.class_id, o);
    store_u32(e + 4, c.version, o);
    store_u16(e + 8, static_cast<std::uint16_t>(at), o);
    store_u16(e + 10, static_cast<std::uint16_t>(c.name.size() + 1), o);
    std::memcpy(p + area + at, c.name.c_str(), c.name.size() + 1);
    at += c.name.size() + 1;
  }
  b.add_data(rec.data(), rec.size());
  return b.finish();
}

int read_class_list(const Message& m, std::vector<ClassEntry>* out) {
  out->clear();
  // Each fragment is read as a list with its own count and name area, and the entries are joined
  // in fragment order.
  for (std::size_t i = 0; i < m.frags.size(); ++i) {
    const std::uint8_t* d = m.data(i);
    std::size_t n = m.data_len(i);
    if (n < 4) return kMalformed;
    std::uint16_t count = load_u16(d, kHostOrder), area = load_u16(d + 2, kHostOrder);
    // The name area must follow the entries and start within the data; that also keeps n - area
    // from wrapping when the names are read.
    if (count > (n - 4) / kPclrEntry || area < 4 + kPclrEntry * std::size_t{count} || area > n) return kMalformed;
    for (std::uint16_t k = 0; k < count; ++k) {
      const std::uint8_t* e = d + 4 + kPclrEntry * k;
      ClassEntry c;
      c.class_id = load_u32(e, kHostOrder);
      c.version = load_u32(e + 4, kHostOrder);
      std::uint16_t off = load_u16(e + 8, kHostOrder), len = load_u16(e + 10, kHostOrder);
      if (!name_at(d + area, n - area, off, len, &c.name)) return kMalformed;
      out->push_back(std::move(c));
    }
  }
  return kOk;
}

// ---- kind 9

std::vector<Bytes> make_cdef_fetch_message(const CdefFetch& f, const SendIds& ids, ByteOrder o) {
  FragmentBuilder b(kCdefFetch, ids, o);
  Bytes rec(kPfcFixed + f.name.size() + 1, 0);
  store_u32(rec.data(), f.class_id, o);
  store_u32(rec.data() + 4, f.version, o);
  store_u16(rec.data() + 8, static_cast<std::uint16_t>(f.name.size() + 1), o);
  std::memcpy(rec.data() + kPfcFixed, f.name.c_str(), f.name.size() + 1);
  b.add_data(rec.data(), rec.size());
  return b.finish();
}

int read_cdef_fetch(const Message& m, CdefFetch* out) {
  const std::uint8_t* d = m.data(0);
  std::size_t n = m.data_len(0);
  if (n < kPfcFixed) return kMalformed;
  out->class_id = load_u32(d, kHostOrder);
  out->version = load_u32(d + 4, kHostOrder);
  std::uint16_t len = load_u16(d + 8, kHostOrder);
  // There is no offset field, so the name is expected directly behind the 12 fixed bytes.
  if (!name_at(d, n, kPfcFixed, len, &out->name)) return kMalformed;
  return kOk;
}

// ---- kind 10

std::vector<Bytes> make_cdef_reply_message(std::uint32_t class_id, std::uint32_t version, const std::string& name,
                                           const std::uint8_t* file, std::size_t size, const SendIds& ids,
                                           ByteOrder o) {
  FragmentBuilder b(kCdefReply, ids, o);
  std::size_t name_len = name.size() + 1;
  // The file bytes that fit beside the fixed part and the name. A name of 3 characters leaves 4024
  // - 24 - 4 = 3996, so a file of 10000 bytes goes out as 3996, 3996 and 2008. The test before the
  // subtraction keeps a very long name from wrapping it.
  std::size_t room = kMaxData > kCdefFixed + name_len ? kMaxData - kCdefFixed - name_len : 0;
  std::size_t done = 0;
  do {
    std::size_t piece = file ? std::min(room, size - done) : 0;
    Bytes rec(kCdefFixed + name_len + piece, 0);
    std::uint8_t* p = rec.data();
    store_u32(p, class_id, o);
    store_u32(p + 4, version, o);
    // A null file means not found and sends size 0 with the flag set. An empty file with a
    // non-null pointer also has size 0 but a clear flag, so the flag is what tells them apart.
    store_u32(p + 8, file ? static_cast<std::uint32_t>(size) : 0, o);
    store_u16(p + 12, file ? 0 : 1, o);
    store_u16(p + 14, static_cast<std::uint16_t>(name_len), o);
    store_u16(p + 16, static_cast<std::uint16_t>(kCdefFixed), o);
    store_u16(p + 18, static_cast<std::uint16_t>(piece), o);
    store_u16(p + 20, piece ? static_cast<std::uint16_t>(kCdefFixed + name_len) : 0, o);
    std::memcpy(p + kCdefFixed, name.c_str(), name_len);
    if (piece) std::memcpy(p + kCdefFixed + name_len, file + done, piece);
    if (b.fragments()) b.new_fragment();
    b.add_data(rec.data(), rec.size());
    done += piece;
  } while (file && done < size && room);
  return b.finish();
}

// Checks one record and gives its piece as a pointer into the fragment's data, not a copy, so it
// must not be used after the message's bytes are gone. The record carries no file position; the
// caller has to place pieces by fragment order.
int read_cdef_piece(const Message& m, std::size_t i, CdefPiece* out) {
  const std::uint8_t* d = m.data(i);
  std::size_t n = m.data_len(i);
  if (n < kCdefFixed) return kMalformed;
  out->class_id = load_u32(d, kHostOrder);
  out->version = load_u32(d + 4, kHostOrder);
  out->total = load_u32(d + 8, kHostOrder);
  out->not_found = load_u16(d + 12, kHostOrder) != 0;
  std::uint16_t name_len = load_u16(d + 14, kHostOrder), name_off = load_u16(d + 16, kHostOrder);
  std::uint16_t piece_len = load_u16(d + 18, kHostOrder), piece_off = load_u16(d + 20, kHostOrder);
  if (!name_at(d, n, name_off, name_len, &out->name)) return kMalformed;
  out->piece = nullptr;
  out->piece_len = 0;
  if (piece_len) {
    // The piece must lie in the data and begin after the name's end, so the two cannot overlap.
    if (piece_off > n || piece_len > n - piece_off || piece_off < std::size_t{name_off} + name_len) return kMalformed;
    out->piece = d + piece_off;
    out->piece_len = piece_len;
  }
  return kOk;
}

// Accepts 1 to 255 ASCII letters, digits, dots, underscores and hyphens, with no dot in front. A
// slash is refused and so are the names . and .., so an accepted name is a single path component:
// a.b-1 passes, .a does not.
bool class_name_is_safe(const std::string& name) {
  if (name.empty() || name.size() > 255 || name[0] == '.') return false;
  for (char ch : name) {
    // Explicit ranges keep the result independent of the process locale, which isalnum would
    // follow.
    bool ok = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '.' ||
              ch == '_' || ch == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace tpeer
