// Writes the cluster log reader's seeds: logs as the library writes them.
#include "fuzz_seed_writer.h"
#include "platform/dvx_clog/clog_record.h"

// The seed is one string of two encoded records, each ended by a newline, written under the name
// two_records.
int main(int argc, char** argv) {
  std::string dir = fuzzseed::seed_dir(argc, argv);
  kz::clog::Record r;
  r.time = "2024-01-02T03:04:05.000006Z";
  r.host = "node1";
  r.pid = 4321;
  r.component = "_NFD";
  r.lpp = "dvx.server";
  r.type = 4;
  r.catalog = "ZEQ.NodeFleet.cat";
  r.set = 1;
  r.message_id = 49;
  r.file = "nodefleet.cpp";
  r.line = 77;
  r.sccs_id = "%I";
  r.text = "2655-049 fn: a\ttab, a\\backslash\nand a newline";
  std::string log = kz::clog::encode_record(r) + "\n";
  // The same object is encoded again, so the second line differs from the first only in type,
  // template_id and detail_file.
  r.type = 1;
  r.template_id = 1234;
  r.detail_file = "/tmp/detail";
  log += kz::clog::encode_record(r) + "\n";
  fuzzseed::write_seed(dir, "two_records", log);
  return 0;
}
