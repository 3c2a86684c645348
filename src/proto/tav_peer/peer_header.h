// The 48-byte header of every peer fragment (layout in peer_format.h): writing
// it, deciding whether a received fragment needs conversion, converting it in
// place and checking it against the bytes that came. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "proto/tav_peer/peer_format.h"

namespace tpeer {

struct Header {
  std::uint8_t version = kVersion;
  std::uint8_t order = kOrderLittle;  // filled from the order given to put_header
  std::uint8_t msg_class = kClassPeer;
  std::uint8_t kind = 0;
  std::uint32_t seqno = 0;
  std::uint64_t incarnation = 0;
  std::uint32_t smb_index = 0;
  std::uint16_t frag_no = 1;
  std::uint16_t frag_count = 1;
  std::uint32_t data_len = 0;
  std::uint16_t rh_offset = 0;
  std::uint16_t rh_count = 0;
  std::uint16_t reg_flag = 0;
};

// Writes the header in order `o` (byte 1 names it); bytes 34 to 47 become 0.
void put_header(std::uint8_t* p, const Header& h, ByteOrder o = kHostOrder);
// Reads a header of order `o` (the caller checked that 48 bytes are there).
Header get_header(const std::uint8_t* p, ByteOrder o = kHostOrder);

// Result codes of the checks and converters.
enum : int {
  kOk = 0,
  kCannotConvert = 9,   // an unknown command, converter or data type
  kMalformed = 10,      // a length, count or offset that does not fit the bytes
  kBadOrder = 15,       // byte order code other than 1 or 2
};

// Whether a fragment of `len` bytes must be converted: *conversion 0 when its
// sender has this host's order, else the sender's order code. kMalformed when
// the fragment is shorter than a header, kBadOrder for an order code that is
// neither 1 nor 2.
int cnv_required(const std::uint8_t* frag, std::size_t len, std::uint8_t* conversion);
// Converts the header words of a fragment in place (both directions).
void convert_header(std::uint8_t* frag);

// Checks a fragment of `len` bytes whose header is in host order: version 1, a
// kind 1 to 10, at most 4024 data bytes that lie in the fragment, a fragment
// number from 1 to its count (at most kMaxFragments), and a handle block after
// the data that lies in the fragment (24-byte records for commands, 20-byte
// handles for select-and-monitor answers; the other kinds carry none). kOk or
// kMalformed; *h gets the header either way when 48 bytes are there.
int check_fragment(const std::uint8_t* frag, std::size_t len, Header* h);

// Bytes per record of a kind's handle block (0: the kind carries none).
std::size_t handle_record_size(std::uint8_t kind);

}  // namespace tpeer
