// Building and reading the records of the ten peer message kinds (layouts in
// peer_format.h). Builders write in the order given (a daemon writes its own;
// tests write the other one too) and cut the record into fragments with their
// headers; readers take a message whose headers and records are in host order
// (peer_convert.h converts a message of the other order first, except for the
// command record and the response frames, whose readers convert as they copy)
// and check every length, count and offset against the bytes that came. Any
// thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/kz_cu/kz_types.h"
#include "proto/tav_peer/peer_format.h"
#include "proto/tav_peer/peer_header.h"
#include "proto/tav_peer/reassembly.h"

namespace tpeer {

// What names a message on the sending daemon (same in all its fragments).
struct SendIds {
  std::uint32_t seqno = 0;
  std::uint64_t incarnation = 0;
  std::uint32_t smb_index = 0;
};

// Writes fragments of one message: record bytes across fragments of at most
// 4024 data bytes, handle records behind them, then the numbering.
class FragmentBuilder {
 public:
  FragmentBuilder(std::uint8_t kind, const SendIds& ids, ByteOrder order = kHostOrder, std::uint16_t reg_flag = 0);
  // Appends data, continuing the last fragment and opening new ones.
  void add_data(const std::uint8_t* p, std::size_t n);
  // Starts a fragment of its own for the next data (records of one per fragment).
  void new_fragment();
  // Appends records of `rec_size` bytes (already in the message's order): into
  // the free room of the last fragment when its handle block would start on a
  // multiple of 8, the rest in fragments of their own of at most `per_fragment`.
  void add_handle_records(const std::uint8_t* recs, std::size_t count, std::size_t rec_size, std::size_t per_fragment);
  // Sets the handle block of the last fragment to bytes placed right after its
  // data (count records, or 0 for a text): select-and-monitor answers. A block
  // that would take the fragment past kMaxFragment is refused (false, nothing
  // placed).
  bool set_trailing_block(const std::uint8_t* p, std::size_t n, std::uint16_t count);
  std::size_t fragments() const { return frags_.size(); }
  std::size_t last_data_len() const;
  // Numbers the fragments 1..n of n and hands them out (at least one).
  std::vector<Bytes> finish();

 private:
  Bytes& open();
  void set_u32(Bytes& f, std::size_t off, std::uint32_t v);
  void set_u16(Bytes& f, std::size_t off, std::uint16_t v);
  std::uint32_t data_len(const Bytes& f) const;
  Header base_;
  ByteOrder order_;
  std::vector<Bytes> frags_;
  bool sealed_last_ = false;  // the last fragment has a handle block: data goes to a new one
};

// ---- kind 1: command

struct PeerCommandParts {
  std::uint16_t class_id = 0x1FFF;
  std::uint16_t flags = 0;
  std::uint8_t kind = 0;     // command kind (1 registration ... 11 event query)
  std::uint8_t version = 0;  // client protocol version
  std::uint32_t commands = 0;
  Bytes locale;              // the client's locale record
  Bytes identity;            // the client's identity record, or empty
  std::vector<std::uint16_t> codes;  // one peer code per command
  Bytes args;                // the argument section (a multiple of 8 bytes)
};
// A handle record carried behind a command: handle, response slot, flags.
struct HandleRecord {
  kz_resource_handle_t handle{};
  std::uint16_t slot = 0;
  std::uint16_t flags = 0;
};

// The command record: 32-byte fixed part, then locale, identity, codes padded
// to 8, arguments padded to 8.
Bytes make_command_record(const PeerCommandParts& c, ByteOrder o = kHostOrder);
void put_handle_record(std::uint8_t* p, const HandleRecord& r, ByteOrder o = kHostOrder);
HandleRecord get_handle_record(const std::uint8_t* p, ByteOrder o = kHostOrder);
void put_handle(std::uint8_t* p, const kz_resource_handle_t& h, ByteOrder o = kHostOrder);
kz_resource_handle_t get_handle(const std::uint8_t* p, ByteOrder o = kHostOrder);
// The fragments of a command message to one node: the record, then its handle records.
std::vector<Bytes> make_command_message(const Bytes& record, const std::vector<HandleRecord>& handles,
                                        const SendIds& ids, std::uint16_t reg_flag, ByteOrder o = kHostOrder);

// A received command. `conversion` not 0: the sender's order differs; the fixed
// part, locale record, identity record, codes and handle records are converted
// as they are copied, the argument section by kz-style command kind
// (convert_commands). kOk, kMalformed (a length that runs past the data, a
// command count of 0 or above kMaxPeerCommands, fewer codes than commands, a
// record header length below 32 or fewer than four section lengths) or
// kCannotConvert.
inline constexpr std::uint32_t kMaxPeerCommands = 4096;
struct PeerCommand {
  PeerCommandParts parts;
  std::vector<HandleRecord> handles;
};
int read_command(const Message& m, std::uint8_t conversion, PeerCommand* out);

// ---- kind 2: responses

struct Span {
  const std::uint8_t* p;
  std::size_t n;
};
// Frames the records into response fragments (a frame prefix never crosses a fragment).
std::vector<Bytes> make_response_message(const std::vector<Span>& records, const SendIds& ids,
                                         ByteOrder o = kHostOrder);
// Reads the frames of a response message one by one (prefix converted when asked).
class ResponseReader {
 public:
  ResponseReader(const Message& m, std::uint8_t conversion) : cur_(m), conv_(conversion) {}
  // 1 and the next record; 0 at the end; -1 when a prefix or a record runs past the data.
  int next(Bytes* record);

 private:
  DataCursor cur_;
  std::uint8_t conv_;
};

// The 24-byte routing trailer of a response record that goes to a peer.
struct Trailer {
  std::uint32_t id1 = 0, id2 = 0, node_word = 0;
  std::uint16_t flags = 0, reserved = 0;
  std::uint64_t node_id = 0;
};
enum : std::uint16_t { kTrailerLast = 0x1, kTrailerRedirected = 0x2 };
void put_trailer(std::uint8_t* p, const Trailer& t, ByteOrder o = kHostOrder);
Trailer get_trailer(const std::uint8_t* p, ByteOrder o = kHostOrder);

// ---- kind 3: select-and-monitor answer

struct SamiResponse {
  std::uint32_t result = 0, id1 = 0, id2 = 0, type = 0;
  std::uint64_t value = 0;
};
// With a result code: the text (cut to kMaxSamiText with its NUL) and no
// handles; without: the handles, 200 a fragment.
std::vector<Bytes> make_sami_message(const SamiResponse& r, const std::string& text,
                                     const std::vector<kz_resource_handle_t>& handles, const SendIds& ids,
                                     ByteOrder o = kHostOrder);
struct SamiMessage {
  SamiResponse rsp;
  std::string text;  // the text of an answer with a result code
  std::vector<std::vector<kz_resource_handle_t>> handles;  // per fragment
};
int read_sami(const Message& m, SamiMessage* out);

// ---- kind 4: reject

// 16 bytes: u32 reason (1: the class is not defined on the node), u32 and u32
// the identifiers of what is refused (the send block's index and sequence, or
// for a select-and-monitor the request's), u16 the class id, u8 the command
// kind, u8 0.
struct Reject {
  std::uint32_t reason = 1, id1 = 0, id2 = 0;
  std::uint16_t class_id = 0;
  std::uint8_t kind = 0;
};
std::vector<Bytes> make_reject_message(const Reject& r, const SendIds& ids, ByteOrder o = kHostOrder);
int read_reject(const Message& m, Reject* out);

// ---- kinds 5 and 6: a managed node's peer domain

struct MnPd {
  bool long_form = true;
  bool in_peer_domain = false;
  std::uint32_t active_version = 0;  // long form
  std::uint64_t cluster_id = 0;
  std::vector<std::uint64_t> node_ids;
  std::string name;
};
// Ids one fragment carries for a name of `name_len` bytes (NUL included).
std::size_t mn_pd_ids_per_fragment(std::size_t name_len);
// The fragments: each a complete record with its share of the ids (no ids: one
// fragment with a zero count and 8 zero bytes).
std::vector<Bytes> make_mn_pd_message(const MnPd& r, const SendIds& ids, ByteOrder o = kHostOrder);
// One fragment's record (fragment i of the message).
int read_mn_pd(const Message& m, std::size_t i, MnPd* out);

// ---- kind 7: active version

std::vector<Bytes> make_active_version_message(std::uint32_t version, const SendIds& ids, ByteOrder o = kHostOrder);
int read_active_version(const Message& m, std::uint32_t* version);

// ---- kind 8: class list

struct ClassEntry {
  std::uint32_t class_id = 0;
  std::uint32_t version = 0;
  std::string name;
};
// Bytes a list of these entries takes.
std::size_t class_list_size(const std::vector<ClassEntry>& entries);
std::vector<Bytes> make_class_list_message(const std::vector<ClassEntry>& entries, const SendIds& ids,
                                           ByteOrder o = kHostOrder);
// Every fragment's list (a list of several messages comes as messages of their own).
int read_class_list(const Message& m, std::vector<ClassEntry>* out);

// ---- kind 9: class-definition fetch

struct CdefFetch {
  std::uint32_t class_id = 0, version = 0;
  std::string name;
};
std::vector<Bytes> make_cdef_fetch_message(const CdefFetch& f, const SendIds& ids, ByteOrder o = kHostOrder);
int read_cdef_fetch(const Message& m, CdefFetch* out);

// ---- kind 10: class-definition reply

struct CdefPiece {
  std::uint32_t class_id = 0, version = 0, total = 0;
  bool not_found = false;
  std::string name;
  const std::uint8_t* piece = nullptr;  // into the message
  std::size_t piece_len = 0;
};
// The file in pieces, or one not-found fragment when `file` is null.
std::vector<Bytes> make_cdef_reply_message(std::uint32_t class_id, std::uint32_t version, const std::string& name,
                                           const std::uint8_t* file, std::size_t size, const SendIds& ids,
                                           ByteOrder o = kHostOrder);
int read_cdef_piece(const Message& m, std::size_t i, CdefPiece* out);

// Whether a class name may name a file: 1 to 255 letters, digits, '.', '_'
// or '-', not starting with '.'.
bool class_name_is_safe(const std::string& name);

}  // namespace tpeer
