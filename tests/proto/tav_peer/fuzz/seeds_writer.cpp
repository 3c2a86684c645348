// Writes the seeds of the peer protocol fuzz targets: the fixtures of every
// message kind in both orders, and messages of several fragments, for the
// reader; records and commands of each converter for the converter.
#include <cstdio>
#include <string>
#include <vector>

#include "proto/rm_stream/command_group.h"
#include "proto/tav_peer/peer_records.h"
#include "tests/proto/tav_peer/fuzz/fuzz_input.h"
#include "tests/proto/tav_peer/peer_fixtures.h"

using namespace tpeer;

namespace {

// Opening with "wb" creates or truncates the file but not its directory, so both target
// directories must exist beforehand. A path that cannot be opened is skipped, and main still
// returns 0.
void write(const std::string& path, const std::vector<std::uint8_t>& b) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return;
  std::fwrite(b.data(), 1, b.size(), f);
  std::fclose(f);
}

// Puts a u16 little-endian length before each fragment, the form peer_fuzz::split takes apart in
// the reader target. Split stops at 64 fragments, and a fragment must stay under 65536 bytes for
// its length to fit.
std::vector<std::uint8_t> frames(const std::vector<Bytes>& frags) {
  std::vector<std::uint8_t> out;
  for (const Bytes& f : frags) peer_fuzz::append(&out, f);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s READER_DIR CONVERT_DIR\n", argv[0]);
    return 2;
  }
  std::string rd = argv[1], cd = argv[2];
  int i = 0;
  for (const auto& fx : peer_fixtures::kFixtures) {
    // The kind is the only part of the name that varies, so a second fixture of one kind would
    // overwrite the first.
    write(rd + "/fixture_le_" + std::to_string(fx.kind), frames({peer_fixtures::hex(fx.little)}));
    write(rd + "/fixture_be_" + std::to_string(fx.kind), frames({peer_fixtures::hex(fx.big)}));
    ++i;
  }
  SendIds ids{1, 2, 3};
  std::vector<HandleRecord> hs(170);
  write(rd + "/command_3_fragments",
        frames(make_command_message(Bytes(4100, 0), hs, ids, 1, ByteOrder::kBig)));
  Bytes big(5000, 'r');
  write(rd + "/responses_2_fragments", frames(make_response_message({{big.data(), big.size()}}, ids)));
  std::vector<std::uint8_t> file(9000, 'c');
  write(rd + "/cdef_3_fragments",
        frames(make_cdef_reply_message(5, 1, "ZEQ.Test", file.data(), file.size(), ids, ByteOrder::kBig)));

  // Converter seeds: byte 0 the converter, byte 1 its argument.
  auto conv = [&](const std::string& name, std::uint8_t pick, std::uint8_t arg, const Bytes& b) {
    Bytes s = {pick, arg};
    s.insert(s.end(), b.begin(), b.end());
    write(cd + "/" + name, s);
  };
  for (const auto& fx : peer_fixtures::kFixtures) {
    Bytes f = peer_fixtures::hex(fx.big);
    // The converters take a record without its header, so the header bytes are dropped here.
    Bytes rec(f.begin() + kHeaderSize, f.end());
    // Indexed by fixture kind, so kinds must stay within 0 to 10. The values are case numbers of
    // the converter target's switch: kind 4 gives 8, convert_prr. Both 9s reach convert_ppdr,
    // which tells the long form by the argument's low bit.
    static const std::uint8_t pick[] = {0, 0, 3, 7, 8, 9, 9, 10, 11, 12, 13};
    conv(std::string("record_") + std::to_string(fx.kind), pick[fx.kind], fx.kind == kMnPdLong, rec);
  }
  std::vector<rmp::ValueOut> values(1);
  values[0] = {1, 2, {}};
  std::vector<rmp::Bytes> cmds = {rmp::make_get_attrs({1, 2}, ByteOrder::kBig), rmp::make_set(values, ByteOrder::kBig),
                                  rmp::make_start_monitor({{1, 5}}, ByteOrder::kBig)};
  rmp::Bytes g = rmp::make_command_group(1, 2, {}, {{3, 0, 1}}, cmds, ByteOrder::kBig);
  // Pick 14 runs convert_commands, and 4 % 13 keeps kind 4, a resource-manager group.
  conv("group", 14, 4, g);
  // Pick 17 passes one bare command to convert_rm_command, which ignores the argument.
  conv("rm_command", 17, 0, rmp::make_set(values, ByteOrder::kBig));
  return 0;
}
