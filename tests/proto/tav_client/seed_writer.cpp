// Writes the fuzz target's seed groups (valid command and response groups of
// both byte orders) into the directory given; run by hand when the formats
// change: build/bin/tav_client_seed_writer tests/proto/tav_client/seeds
#include <cstdio>
#include <string>

#include "proto/tav_client/error_detail.h"
#include "proto/tav_client/group_codec.h"
#include "proto/tav_client/locale_info.h"
#include "proto/tav_client/setup_records.h"

int main(int argc, char** argv) {
  using namespace tavp;
  if (argc != 2) return 2;
  int n = 0;
  // The number in the name goes up with every call, four calls for each byte order: seed-0 to
  // seed-3 are little-endian and seed-4 to seed-7 big-endian. A call added in between renames the
  // seeds after it.
  auto write = [&](const Bytes& b) {
    std::string path = std::string(argv[1]) + "/seed-" + std::to_string(n++);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return;
    std::fwrite(b.data(), 1, b.size(), f);
    std::fclose(f);
  };
  // The locale, the records inside a group and the group header must all be given the same o,
  // since a group is read in the one order its header states.
  for (ByteOrder o : {ByteOrder::kLittle, ByteOrder::kBig}) {
    LocaleInfo li;
    li.fields = {"C", "C.UTF-8", "C", "C", "C", "C", "."};
    Bytes loc = encode_locale_info(li, o);
    SessionInfo si;
    si.pid = 1;
    si.client_string = "seed";
    write(build_group(0x4344, 0, 1, 0x10, {encode_start_session(1, false, loc, Bytes{0x81, 1, 0, 0, 0, 1}, si, o)}, o));
    write(build_group(0x4344, 0, 2, 0x11, {encode_version_negotiation(2, loc, {0x14, 0x13}, o)}, o));
    write(build_group(0x4344, 0, 3, 0x12, {encode_auth_methods(3, Bytes{0x81, 1}, o), encode_authenticate(4, Bytes(9, 7), o),
                                           encode_protection_check(5, true, o), encode_session_info(6, si, o)}, o));
    SetupAnswer a;
    a.code = 2;
    a.data = Bytes(12, 3);
    ErrorDetail d;
    // The text refers to its first argument, so d.args has to hold at least one entry to match it.
    d.message = "m %1$s";
    d.args = {{5, 0, "x"}};
    write(build_group(0x5253, 0, 1, 0x12, {encode_setup_answer(a, encode_ced(d, o), o)}, o));
  }
  return 0;
}
