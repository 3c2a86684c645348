// Writes the datagram fuzz target's seeds: datagrams as the encoders make
// them, from node 2 to node 1, in the plain form (one sender's runs in order,
// out of order, repeated, after its restart and after it gave up on some) and
// in the keyed form (sealed data answered as its instance, a played-back
// earlier instance, a forged mac, plain datagrams to a keyed node, a challenge
// to answer, a response nobody asked for), with messages of the target's own.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_seed_writer.h"
#include "platform/kz_prm/wire/datagram_codec.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
namespace w = kzprm::wire;

// These numbers go into the seed file as the first byte of every step, so they belong to the input
// format: renumbering one changes what seeds already written mean.
enum Op : std::uint8_t { kRaw = 0, kSealed = 1, kAnswer = 2, kSendOwn = 3 };

// Every builder that needs a common header takes it from here, so all datagrams are addressed to
// node 1.
w::Common common(bool keyed, std::uint64_t boot, std::uint16_t src = 2) {
  w::Common c;
  c.version = keyed ? w::kVersionKeyed : w::kVersionPlain;
  c.dstNode = 1;
  // Only the keyed form names its sender. In the plain form src is dropped and the field stays 0,
  // so passing src with keyed false has no effect.
  c.srcNode = keyed ? src : 0;
  c.boot = boot;
  return c;
}

// The seeds vary seq and base against each other: base stays at or below seq, and a base that
// jumps ahead tells the receiver not to wait for anything lower.
Bytes data(bool keyed, std::uint64_t boot, std::uint32_t seq, std::uint32_t base, const std::string& text,
           std::uint16_t src = 2) {
  w::DataHeader h;
  h.common = common(keyed, boot, src);
  h.seq = seq;
  h.base = base;
  h.flags = 0x10;
  h.length = static_cast<std::uint32_t>(text.size());
  // The encoder writes through a bare pointer, so the buffer must have the full header size first;
  // the text is appended behind it.
  Bytes b(w::kDataHeaderSize);
  w::encodeDataHeader(h, b.data());
  b.insert(b.end(), text.begin(), text.end());
  return b;
}

// One record per text, numbered from seq on.
void appendRecords(Bytes& b, std::uint32_t seq, std::uint32_t base, const std::vector<std::string>& texts) {
  // seq is a local copy that grows by one per text while base stays the same: seq 2, base 1 and
  // three texts give records 2, 3 and 4, all with base 1. The common fields are left unset here
  // because the enclosing header carries them once.
  for (const std::string& text : texts) {
    w::DataHeader h;
    h.seq = seq++;
    h.base = base;
    h.flags = 0x10;
    h.length = static_cast<std::uint32_t>(text.size());
    std::uint8_t r[w::kRecordHeaderSize];
    w::encodeRecordHeader(h, r);
    b.insert(b.end(), r, r + sizeof r);
    b.insert(b.end(), text.begin(), text.end());
  }
}

// Messages from seq on, one record each, as one data bundle.
Bytes bundle(bool keyed, std::uint64_t boot, std::uint32_t seq, std::uint32_t base,
             const std::vector<std::string>& texts) {
  Bytes b(w::kBundleHeaderSize);
  // The count in the header and the records appended next both come from texts, so they agree as
  // long as there are at most 65535 texts.
  w::encodeBundleHeader(common(keyed, boot), static_cast<std::uint16_t>(texts.size()), b.data());
  appendRecords(b, seq, base, texts);
  return b;
}

// Acks (ackedBoot 0: the target's own instance) riding on messages from seq on.
Bytes ackedData(bool keyed, std::uint64_t boot, const std::vector<std::uint32_t>& acks, std::uint32_t seq,
                std::uint32_t base, const std::vector<std::string>& texts) {
  // Each ack takes 4 bytes behind the fixed header, so two acks add 8. They must be counted before
  // encoding, since the records are appended right after them.
  Bytes b(w::kAckedDataHeaderSize + 4 * acks.size());
  w::encodeAckedDataHeader(common(keyed, boot), 0, acks, static_cast<std::uint16_t>(texts.size()), b.data());
  appendRecords(b, seq, base, texts);
  return b;
}

// The boot in the common header is the sender's, fixed at 77; ackedBoot is a separate field for
// the instance whose messages are acknowledged.
Bytes ackBundle(bool keyed, std::uint64_t ackedBoot, const std::vector<std::uint32_t>& seqs) {
  Bytes b(w::kAckBundleHeaderSize + 4 * seqs.size());
  w::encodeAckBundle(common(keyed, 77), ackedBoot, seqs, b.data());
  return b;
}

Bytes ack(bool keyed, std::uint64_t ackedBoot, std::uint32_t seq) {
  w::Ack a;
  a.common = common(keyed, 77);
  a.ackedBoot = ackedBoot;
  a.seq = seq;
  Bytes b(w::kAckSize);
  w::encodeAck(a, b.data());
  return b;
}

Bytes challenge(std::uint64_t nonce) {
  w::Challenge c;
  c.common = common(true, 77);
  c.nonce = nonce;
  Bytes b(w::kChallengeSize);
  w::encodeChallenge(c, b.data());
  return b;
}

// Always in the keyed form, like a challenge, but the caller picks the boot, so a response can
// speak for any instance.
Bytes response(std::uint64_t boot, std::uint64_t nonce, std::uint32_t base) {
  w::Response r;
  r.common = common(true, boot);
  r.nonce = nonce;
  r.base = base;
  Bytes b(w::kResponseSize);
  w::encodeResponse(r, b.data());
  return b;
}

// The record of an answer: boot (8 bytes), base in the high half of the next 8.
Bytes answer(std::uint64_t boot, std::uint32_t base) {
  Bytes b;
  // Most significant byte first: boot 5 becomes seven zero bytes and a 5, then base 1 becomes 0,
  // 0, 0, 1.
  for (int i = 7; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(boot >> (8 * i)));
  for (int i = 3; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(base >> (8 * i)));
  // Four zero bytes fill the low half, which makes the record 16 bytes long.
  b.insert(b.end(), 4, 0);
  return b;
}

struct Step {
  Op op;
  std::uint8_t peer;  // 0 node 2, 1 node 3, 2 a stranger
  std::uint8_t clock;
  Bytes record;
};

// The form byte comes once, then op, peer, clock and record for each step, in that order. The flag
// does not alter datagrams already built, so a seed can deliberately put plain ones into a keyed
// input.
Bytes input(bool keyed, const std::vector<Step>& steps) {
  Bytes out;
  fuzzseed::put_u8(out, keyed ? 1 : 0);
  for (const Step& s : steps) {
    fuzzseed::put_u8(out, s.op);
    fuzzseed::put_u8(out, s.peer);
    fuzzseed::put_u8(out, s.clock);
    fuzzseed::put_record(out, s.record);
  }
  return out;
}

Step raw(const Bytes& b, std::uint8_t clock = 1) { return {kRaw, 0, clock, b}; }
// The record holds the datagram without a trailer, as none of the builders adds one; the op asks
// for the sealing.
Step sealed(const Bytes& b, std::uint8_t clock = 1) { return {kSealed, 0, clock, b}; }
// Here the record is the message text itself, not an encoded datagram, and peer is the
// destination.
Step own(const std::string& text, std::uint8_t peer = 0) { return {kSendOwn, peer, 1, Bytes(text.begin(), text.end())}; }

}  // namespace

int main(int argc, char** argv) {
  const std::string dir = fuzzseed::seed_dir(argc, argv);
  // The plain form.
  fuzzseed::write_seed(dir, "in_order", input(false, {raw(data(false, 5, 1, 1, "a")), raw(data(false, 5, 2, 1, "bb")),
                                                      raw(data(false, 5, 3, 2, "ccc"))}));
  // Base stays 1 throughout, so 3 arriving first does not write off 1 and 2.
  fuzzseed::write_seed(dir, "reordered", input(false, {raw(data(false, 5, 3, 1, "c")), raw(data(false, 5, 1, 1, "a")),
                                                       raw(data(false, 5, 2, 1, "b"))}));
  fuzzseed::write_seed(dir, "repeated", input(false, {raw(data(false, 5, 1, 1, "a")), raw(data(false, 5, 1, 1, "a")),
                                                      raw(data(false, 5, 2, 2, "b"))}));
  // Boot 9 starts again at 1, then a leftover of boot 5 turns up after a long clock step.
  fuzzseed::write_seed(dir, "restart", input(false, {raw(data(false, 5, 1, 1, "a")), raw(data(false, 9, 1, 1, "new")),
                                                     raw(data(false, 5, 2, 1, "old"), 250)}));
  // Message 4 carries base 3, so 2 is given up while 3 is still due and then fills the gap.
  fuzzseed::write_seed(dir, "gave_up", input(false, {raw(data(false, 5, 1, 1, "a")), raw(data(false, 5, 4, 3, "d")),
                                                     raw(data(false, 5, 3, 3, "c"))}));
  // The same ack comes from node 2 and then from node 3, and the last step has an empty record and
  // a larger clock step.
  fuzzseed::write_seed(dir, "own_and_acks", input(false, {own("x"), own("yy", 2), raw(ack(false, 77, 1)),
                                                          {kRaw, 1, 1, ack(false, 77, 1)}, {kRaw, 0, 40, Bytes{}}}));
  // After 1 to 4 have arrived, 2 and 3 are repeated with a newer base, then 6 and 7 leave 5
  // missing.
  fuzzseed::write_seed(dir, "bundles", input(false, {raw(data(false, 5, 1, 1, "a")), raw(bundle(false, 5, 2, 1, {"b", "cc", "d"})),
                                                    raw(bundle(false, 5, 2, 2, {"b", "cc"})), raw(bundle(false, 5, 6, 4, {"f", "g"}))}));
  // The two ack bundles overlap at 3 and together cover six messages.
  fuzzseed::write_seed(dir, "own_and_ack_bundles",
                       input(false, {own("x"), own("y"), own("z"), own("w"), own("v"), own("u"),
                                     raw(ackBundle(false, 77, {1, 2, 3})), raw(ackBundle(false, 77, {3, 4, 5, 6})),
                                     {kRaw, 0, 40, Bytes{}}}));
  fuzzseed::write_seed(dir, "keyed_bundles", input(true, {sealed(bundle(true, 5, 1, 1, {"a", "b"})), {kAnswer, 0, 1, answer(5, 1)},
                                                          sealed(bundle(true, 5, 3, 1, {"c", "d", "e"})), own("m"),
                                                          sealed(ackBundle(true, 77, {1, 2}))}));
  // Acks 1, then 2 and 3, ride on data, and 4 comes alone with ackedBoot 0. Message 3 is also
  // repeated outside its bundle.
  fuzzseed::write_seed(dir, "acked_data",
                       input(false, {own("x"), own("y"), raw(data(false, 5, 1, 1, "a")), raw(ackedData(false, 5, {1}, 2, 1, {"b"})),
                                     own("z"), raw(ackedData(false, 5, {2, 3}, 3, 2, {"c", "dd"})),
                                     raw(data(false, 5, 3, 2, "c")), own("w"), raw(ack(false, 0, 4))}));
  fuzzseed::write_seed(dir, "keyed_acked_data",
                       input(true, {own("x"), sealed(ackedData(true, 5, {1}, 1, 1, {"a"})), {kAnswer, 0, 1, answer(5, 1)},
                                    own("y"), sealed(ackedData(true, 5, {2}, 2, 1, {"b", "c"}))}));
  fuzzseed::write_seed(dir, "stranger", input(false, {{kRaw, 2, 1, data(false, 5, 1, 1, "who")}}));
  // The keyed form.
  fuzzseed::write_seed(dir, "keyed_verified", input(true, {sealed(data(true, 5, 1, 1, "a")), {kAnswer, 0, 1, answer(5, 1)},
                                                           sealed(data(true, 5, 2, 2, "b")), sealed(data(true, 5, 3, 2, "c"))}));
  // The last answer still names boot 9, with base 2, although the datagram before it came from
  // boot 5.
  fuzzseed::write_seed(dir, "keyed_played_back",
                       input(true, {sealed(data(true, 5, 1, 1, "a")), {kAnswer, 0, 1, answer(5, 1)},
                                    sealed(data(true, 9, 1, 1, "new")), {kAnswer, 0, 1, answer(9, 1)},
                                    sealed(data(true, 5, 2, 1, "old"), 250), {kAnswer, 0, 1, answer(9, 2)}}));
  // In turn: a keyed header without a trailer, a plain datagram, and a plain header that is
  // sealed.
  fuzzseed::write_seed(dir, "keyed_forged", input(true, {raw(data(true, 5, 1, 1, "a")), raw(data(false, 6, 1, 1, "p")),
                                                         sealed(data(false, 7, 1, 1, "q"))}));
  // The response's nonce 99 differs from the challenge's 0x1234, and no answer step is used.
  fuzzseed::write_seed(dir, "keyed_challenged", input(true, {sealed(challenge(0x1234)), own("x"), sealed(ack(true, 77, 1)),
                                                             sealed(response(5, 99, 1))}));
  // The header's source 3 has to go with peer 1, which is node 3. The answers come in the opposite
  // order to the data.
  fuzzseed::write_seed(dir, "keyed_two_peers",
                       input(true, {own("m", 2), sealed(data(true, 5, 1, 1, "a")), {kSealed, 1, 1, data(true, 8, 1, 1, "z", 3)},
                                    {kAnswer, 1, 1, answer(8, 1)}, {kAnswer, 0, 1, answer(5, 1)}}));
  return 0;
}
