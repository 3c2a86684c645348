// Fuzzes the reliable-messaging library's datagram decoder and what a receiver
// does with the datagrams one sending node sends it: each record of the input
// is one received datagram; data datagrams go through the receive stream as
// the engine hands them over, with the clock moved on by the byte before each.
// Checks: decode never reads beyond the datagram, the payload lies inside it,
// and the stream keeps at most its reorder window of early messages.
#include <cstdint>
#include <cstdlib>

#include "platform/kz_prm/delivery/recv_stream.h"
#include "platform/kz_prm/wire/datagram_codec.h"
#include "tests/support/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzin::Input in(data, size);
  kzprm::RecvStream stream;
  std::int64_t now = 0;
  for (int i = 0; i < 64 && !in.empty(); ++i) {
    now += in.u8() * 100;
    auto bytes = in.record();
    kzprm::wire::Decoded d = kzprm::wire::decode(bytes);
    if (d.error != kzprm::wire::DecodeError::kNone) continue;
    if (d.payload.size() > bytes.size() || (d.payload.size() && (d.payload.data() < bytes.data() ||
                                                                  d.payload.data() + d.payload.size() >
                                                                      bytes.data() + bytes.size())))
      std::abort();
    if (d.kind != kzprm::wire::Kind::kData) continue;
    kzprm::RecvStream::Outcome out = stream.accept(d.data, d.payload, now);
    if (stream.early() > kzprm::RecvStream::kReorderLimit) std::abort();
    if (out.acks.size() < out.deliver.size()) std::abort();  // every delivery is acknowledged
  }
  return 0;
}
