// Writes the seeds of the answer readers' fuzz target: one well-formed answer of
// each kind, laid out as the daemon writes them (proto/tav_client/answer_records.h).
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_seed_writer.h"
#include "tests/platform/kz_mc/answers/answer_records.h"

namespace {

using answers::Bytes;
using answers::Rec;

// Builds one record per seed and writes it with a leading byte that picks the reader, which the
// fuzz target takes as an index into its decoder table. The numbers passed here must therefore
// follow the order of that table: 0 for queries, 5 for actions, and 8 for the empty last slot,
// which leads to the event reader.
Bytes seed(std::uint8_t which, const Bytes& record) {
  Bytes out;
  out.reserve(record.size() + 1);
  out.push_back(which);
  for (std::uint8_t x : record) out.push_back(x);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = fuzzseed::seed_dir(argc, argv);
  fuzzseed::write_seed(dir, "query", seed(0, answers::query_answer()));
  fuzzseed::write_seed(dir, "query_pd", seed(0, answers::query_answer(9, true)));
  Rec d(tavp::kAnsDefineSize);
  d.u32(tavp::kAnsClassName, d.text("ZEQ.TestScript"));
  fuzzseed::write_seed(dir, "define", seed(1, d.done()));
  Rec s(tavp::kAnsSetSize + tavp::kAnsSetEntry);
  s.u32(tavp::kAnsSetCount, 1);
  // The entry list is found through an offset; here the single entry directly follows the fixed
  // part.
  s.u32(tavp::kAnsSetEntries, tavp::kAnsSetSize);
  s.u32(tavp::kAnsSetSize, s.text("Port"));
  s.u32(tavp::kAnsSetSize + 4, 0x10003);
  s.u32(tavp::kAnsSetSize + 8, s.text("refused"));
  s.u32(tavp::kAnsClassName, s.text("ZEQ.TestScript"));
  fuzzseed::write_seed(dir, "set", seed(2, s.done()));
  fuzzseed::write_seed(dir, "handle", seed(3, Rec(tavp::kAnsHandleSize).done()));
  Rec a(tavp::kAnsActionSize + 24);
  a.u32(tavp::kAnsActionType, 11);
  // The data area is the 24 bytes reserved behind the fixed part. Its element has type 2 at 8 and
  // the value 7 at 16, and the class name appended later falls behind the area.
  a.u32(tavp::kOffRspRmdataOff, tavp::kAnsActionSize);
  a.u32(tavp::kOffRspRmdataLen, 24);
  a.u32(tavp::kAnsActionSize, 1);  // one element: an int32
  a.u32(tavp::kAnsActionSize + 8, 2);
  a.u32(tavp::kAnsActionSize + 16, 7);
  // Offset 0 and length 24 are relative to the data area, so the value spans all of it.
  a.u32(tavp::kAnsActionValue, 0);
  a.u32(tavp::kAnsActionValue + 4, 24);
  a.u32(tavp::kAnsClassName, a.text("ZEQ.TestScript"));
  fuzzseed::write_seed(dir, "action", seed(5, a.done()));
  fuzzseed::write_seed(dir, "event", seed(8, answers::event_record()));
  Rec qe(tavp::kAnsQeventSize);
  qe.u32(tavp::kAnsQeventSent, 1);
  fuzzseed::write_seed(dir, "query_event", seed(7, qe.done()));
  return 0;
}
