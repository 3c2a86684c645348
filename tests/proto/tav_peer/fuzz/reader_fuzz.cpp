// Fuzzes the receiving side of the peer protocol: fragments through the byte
// order check, header conversion, fragment check and reassembly; every complete
// message through the record conversion and the reader of its kind. A command
// that reads must come out the same after it is written again in this order.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "proto/tav_peer/peer_convert.h"
#include "proto/tav_peer/peer_header.h"
#include "proto/tav_peer/peer_records.h"
#include "proto/tav_peer/reassembly.h"
#include "tests/proto/tav_peer/fuzz/fuzz_input.h"

using namespace tpeer;

namespace {

void read_message(Message& m, std::uint8_t conv) {
  std::uint8_t kind = m.first().kind;
  if (conv && kind != kCommand && kind != kResponse && convert_message(&m) != kOk) return;
  switch (kind) {
    case kCommand: {
      PeerCommand c;
      if (read_command(m, conv, &c) != kOk) return;
      // Written again in this order and read back, it is the same command.
      std::vector<Bytes> again = make_command_message(make_command_record(c.parts), c.handles, SendIds{}, 0);
      Reassembler r;
      for (Bytes& f : again) {
        Header h;
        if (check_fragment(f.data(), f.size(), &h) != kOk) std::abort();
        r.offer(std::move(f), h);
      }
      Message m2 = r.take();
      PeerCommand c2;
      if (read_command(m2, 0, &c2) != kOk) std::abort();
      if (c2.parts.args.size() != ((c.parts.args.size() + 7) & ~std::size_t{7}) ||
          c2.parts.identity != c.parts.identity || c2.parts.codes != c.parts.codes ||
          c2.handles.size() != c.handles.size())
        std::abort();
      break;
    }
    case kResponse: {
      ResponseReader r(m, conv);
      Bytes rec;
      std::size_t total = 0;
      while (r.next(&rec) == 1) {
        total += rec.size();
        if (total > m.total_data()) std::abort();
      }
      break;
    }
    case kSamiResponse: {
      SamiMessage s;
      read_sami(m, &s);
      break;
    }
    case kReject: {
      Reject r;
      read_reject(m, &r);
      break;
    }
    case kMnPdShort:
    case kMnPdLong:
      for (std::size_t i = 0; i < m.frags.size(); ++i) {
        MnPd p;
        read_mn_pd(m, i, &p);
      }
      break;
    case kActiveVersion: {
      std::uint32_t v;
      read_active_version(m, &v);
      break;
    }
    case kClassList: {
      std::vector<ClassEntry> l;
      read_class_list(m, &l);
      break;
    }
    case kCdefFetch: {
      CdefFetch f;
      if (read_cdef_fetch(m, &f) == kOk) class_name_is_safe(f.name);
      break;
    }
    case kCdefReply:
      for (std::size_t i = 0; i < m.frags.size(); ++i) {
        CdefPiece p;
        if (read_cdef_piece(m, i, &p) == kOk && p.piece_len &&
            (p.piece < m.data(i) || p.piece + p.piece_len > m.data(i) + m.data_len(i)))
          std::abort();
      }
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reassembler r;
  std::uint8_t conv_of_message = 0;
  for (Bytes& f : peer_fuzz::split(data, size)) {
    std::uint8_t conv = 0;
    if (cnv_required(f.data(), f.size(), &conv) != kOk) continue;
    if (conv) convert_header(f.data());
    Header h;
    if (check_fragment(f.data(), f.size(), &h) != kOk) continue;
    if (h.frag_no == 1) conv_of_message = conv;
    if (r.offer(std::move(f), h) == Offer::kComplete) {
      Message m = r.take();
      read_message(m, conv_of_message);
    }
  }
  return 0;
}
