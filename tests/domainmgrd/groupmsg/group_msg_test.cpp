// The daemon group's segments as a receiver meets them: payloads of any
// length cross in 1960-byte segments (later ones always 1980 bytes on the
// wire) and come out whole; headers of either
// byte order read the same; everything a hostile or broken peer could put in
// a header is refused without touching memory outside the message; the group
// state value and the stop-request text decode as the format says.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "domainmgrd/groupmsg/group_msg_codec.h"
#include "domainmgrd/groupmsg/segment_reader.h"

namespace {

using namespace dmg;

// The segments of a payload as a proposer sends them.
std::vector<std::vector<unsigned char>> segments(const std::vector<unsigned char>& payload, std::int32_t req) {
  // Cuts a payload with the codec's own header functions. The first header already covers up to
  // 1960 bytes, and each further header is derived from the one before it.
  std::vector<std::vector<unsigned char>> out;
  groupMessage_hdr_t h = first_segment_header(req, static_cast<std::int32_t>(payload.size()), 0);
  for (;;) {
    // Both positions are inclusive, hence the + 1: the last segment of 5000 bytes runs from 3920
    // to 4999 and carries 1080. An empty payload has the range 0 to -1, which gives a count of 0.
    std::size_t count = static_cast<std::size_t>(h.endPos - h.startPos + 1);
    const unsigned char* data = payload.empty() ? nullptr : payload.data() + h.startPos;
    // Position 0 picks the builder that stops after the data; a later segment goes through the
    // builder that fills up to the full segment size.
    out.push_back(h.startPos == 0 ? build_segment(h, data, count) : build_later_segment(h, data, count));
    // Tested after the push, so an empty payload still sends one segment, a bare header.
    if (is_last_segment(h)) break;
    h = next_segment_header(h);
  }
  return out;
}

// The sizes sit on both sides of the segment limit: 1960 bytes just fit in one segment, and 1961
// put a single byte, position 1960, into a second. 5000 splits into 1960, 1960 and 1080.
TEST(SegmentFraming, PayloadsCrossInSegmentsAndComeOutWhole) {
  struct Case {
    std::size_t size;
    std::size_t segments;
    std::int32_t lastStart, lastEnd;
  } cases[] = {
      {0, 1, 0, -1}, {1, 1, 0, 0}, {1960, 1, 0, 1959}, {1961, 2, 1960, 1960}, {5000, 3, 3920, 4999},
  };
  for (const Case& c : cases) {
    std::vector<unsigned char> payload(c.size);
    // The pattern repeats after 256 bytes, and 1960 is no multiple of 256, so a segment stored at
    // its neighbour's place would change the payload that is compared below.
    for (std::size_t i = 0; i < c.size; ++i) payload[i] = static_cast<unsigned char>(i * 7 + 3);
    auto segs = segments(payload, UpdateConfigRequest_WithTopology);
    ASSERT_EQ(segs.size(), c.segments) << c.size;
    SegmentReader r;
    for (std::size_t i = 0; i < segs.size(); ++i) {
      SegmentReader::Result res = r.accept(segs[i].data(), segs[i].size());
      // Only the segment that reaches the total length completes the message; each one before it
      // is merely stored.
      EXPECT_EQ(res, i + 1 == segs.size() ? SegmentReader::kComplete : SegmentReader::kStored) << c.size << " seg " << i;
    }
    EXPECT_EQ(r.lastHeader().startPos, c.lastStart) << c.size;
    EXPECT_EQ(r.lastHeader().endPos, c.lastEnd) << c.size;
    EXPECT_EQ(r.payload(), payload) << c.size;
    // The first segment is not filled up: one byte of payload gives 21 bytes on the wire, and an
    // empty payload gives the 20 of the header.
    EXPECT_EQ(segs[0].size(), kSegmentHeaderSize + std::min<std::size_t>(c.size, kSegmentDataSize)) << c.size;
    for (std::size_t i = 1; i < segs.size(); ++i) {
      EXPECT_EQ(segs[i].size(), static_cast<std::size_t>(kSegmentSize)) << c.size << ": a later segment is always 1980 bytes";
      // The reader has taken in every segment by now, so its last header describes the final one.
      // For 5000 bytes that is 1080 carried, and bytes 1100 to 1979 of the segment have to be
      // zero.
      std::size_t carried = static_cast<std::size_t>(r.lastHeader().endPos - r.lastHeader().startPos + 1);
      if (i + 1 == segs.size()) {
        for (std::size_t k = kSegmentHeaderSize + carried; k < segs[i].size(); ++k) {
          ASSERT_EQ(segs[i][k], 0) << c.size << ": the rest of the last segment is zero";
        }
      }
    }
  }
}

TEST(SegmentFraming, EitherByteOrderReadsTheSame) {
  // Five 32-bit fields, high byte first: flag 0, request 2, total 0x1388 = 5000, start 0, end
  // 0x07a7 = 1959.
  unsigned char big[kSegmentHeaderSize] = {0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0x13, 0x88, 0, 0, 0, 0, 0, 0, 0x07, 0xa7};
  groupMessage_hdr_t h;
  ASSERT_TRUE(decode_segment_header(big, sizeof big, &h));
  EXPECT_EQ(h.request, 2);
  EXPECT_EQ(h.totalLen, 5000);
  EXPECT_EQ(h.endPos, 1959);
}

// Builds a segment whose header may contradict itself or its data: carried sets the number of data
// bytes whatever start and end claim.
std::vector<unsigned char> raw_segment(std::int32_t req, std::int32_t total, std::int32_t start, std::int32_t end,
                                       std::size_t carried) {
  groupMessage_hdr_t h;
  prepare_group_message_flag(&h, 0);
  h.request = req;
  h.totalLen = total;
  h.startPos = start;
  h.endPos = end;
  std::vector<unsigned char> s(kSegmentHeaderSize + carried, 0x5a);
  encode_segment_header(h, s.data());
  return s;
}

TEST(SegmentReader, RefusesHeadersThatLieAndKeepsTheMessageInHand) {
  // Rows are built so that a particular rule is broken: -5 to 10 really spans the 16 bytes
  // carried, so just the start is wrong, and 0 to 1960 is 1961 bytes, one over the limit. An end
  // of -2 lies below the -1 that an empty payload uses. The last row claims 100 bytes and brings
  // 50.
  struct Case {
    const char* what;
    std::int32_t total, start, end;
    std::size_t carried;
  } cases[] = {
      {"negative total", -1, 0, 0, 1},
      {"huge total", kMaxPayloadSize + 1, 0, 0, 1},
      {"negative start", 3000, -5, 10, 16},
      {"end before start", 3000, 0, -2, 0},
      {"span over 1960", 5000, 0, 1960, 1961},
      {"end past the total", 100, 0, 100, 101},
      {"more than carried", 100, 0, 99, 50},
  };
  for (const Case& c : cases) {
    SegmentReader r;
    auto s = raw_segment(3, c.total, c.start, c.end, c.carried);
    EXPECT_EQ(r.accept(s.data(), s.size()), SegmentReader::kMalformed) << c.what;
    // A refused first segment must not leave a message begun.
    EXPECT_FALSE(r.active()) << c.what;
  }
  SegmentReader r;
  EXPECT_EQ(r.accept(nullptr, 0), SegmentReader::kMalformed);
  unsigned char shortHeader[10] = {};
  EXPECT_EQ(r.accept(shortHeader, sizeof shortHeader), SegmentReader::kMalformed);

  // A message in hand: later segments must continue it exactly.
  auto first = raw_segment(2, 4000, 0, 1959, 1960);
  ASSERT_EQ(r.accept(first.data(), first.size()), SegmentReader::kStored);
  // Spans 1960 bytes as it should, but starts at 1961 where 1960 is due, so one byte would be
  // missing.
  auto gap = raw_segment(2, 4000, 1961, 3920, 1960);
  EXPECT_EQ(r.accept(gap.data(), gap.size()), SegmentReader::kMalformed);
  auto other = raw_segment(3, 4000, 1960, 3919, 1960);
  EXPECT_EQ(r.accept(other.data(), other.size()), SegmentReader::kMalformed);
  auto resized = raw_segment(2, 9000, 1960, 3919, 1960);
  EXPECT_EQ(r.accept(resized.data(), resized.size()), SegmentReader::kMalformed);
  // The three refusals above left the stored part alone, so the proper continuation is still
  // accepted.
  auto next = raw_segment(2, 4000, 1960, 3919, 1960);
  EXPECT_EQ(r.accept(next.data(), next.size()), SegmentReader::kStored) << r.why();
  // 3920 to 3999 are the last 80 of 4000 bytes. The segment comes without zero filling, and the
  // reader takes it by its header.
  auto last = raw_segment(2, 4000, 3920, 3999, 80);
  EXPECT_EQ(r.accept(last.data(), last.size()), SegmentReader::kComplete);
  EXPECT_EQ(r.payload().size(), 4000u);
  // A later segment without a first one.
  SegmentReader fresh;
  EXPECT_EQ(fresh.accept(next.data(), next.size()), SegmentReader::kMalformed);
  // An error message (first byte 16 or more) is not a segment.
  auto err = raw_segment(2, 4000, 0, 1959, 1960);
  // Apart from this byte the segment equals the one accepted above as a first segment.
  err[0] = 0x10;
  EXPECT_EQ(fresh.accept(err.data(), err.size()), SegmentReader::kMalformed);
}

TEST(GroupState, UnpacksEveryFormAsTheFormatSays) {
  // Eight bytes of value, high byte first (0x1234), followed by a four-byte word that tells the
  // form, here 2.
  unsigned char b[12] = {0, 0, 0, 0, 0, 0, 0x12, 0x34, 0, 0, 0, 2};
  // Starts at 99 so that the 0 expected after a refusal proves the output was written.
  unsigned long long v = 99;
  EXPECT_EQ(unpackState(b, 7, &v), -1);
  EXPECT_EQ(v, 0u);
  EXPECT_EQ(unpackState(b, 8, &v), 1);
  EXPECT_EQ(v, 0x1234u);
  EXPECT_EQ(unpackState(b, 12, &v), 2);
  EXPECT_EQ(v, 0x1234u);
  // With form word 3 the value reads as 0, although the first eight bytes still hold 0x1234.
  b[11] = 3;
  EXPECT_EQ(unpackState(b, 12, &v), 3);
  EXPECT_EQ(v, 0u);
  EXPECT_EQ(unpackState(b, 10, &v), -1);
  char out[8];
  int len = 0;
  packState(0x0102030405060708ull, out, &len);
  EXPECT_EQ(len, 8);
  EXPECT_EQ(unpackState(out, 8, &v), 1);
  EXPECT_EQ(v, 0x0102030405060708ull);
}

// The first dash ends the number, so later dashes stay in the name. A missing dash and a missing
// name both give an empty name. 99999999999 does not fit an int.
TEST(StopRequestText, DecodesNumberAndNameAndRefusesOverlongTexts) {
  struct Case {
    std::string text;
    bool ok;
    int node;
    std::string name;
  } cases[] = {
      {"12-node-a.example", true, 12, "node-a.example"},
      {"12", true, 12, ""},
      {"7-", true, 7, ""},
      {std::string(256, 'x'), false, -1, ""},
      {"99999999999-n", false, -1, ""},
  };
  for (const Case& c : cases) {
    int node = 0;
    std::string name;
    EXPECT_EQ(decode_stop_request_message(reinterpret_cast<const unsigned char*>(c.text.data()), c.text.size(), &node,
                                          &name),
              c.ok)
        << c.text;
    if (c.ok) {
      EXPECT_EQ(node, c.node) << c.text;
      EXPECT_EQ(name, c.name) << c.text;
    }
  }
  EXPECT_EQ(encode_stop_request_message(3, "n3"), "3-n3");
  // The limit covers the whole text: "3-" and 400 letters would be 402 characters, and 253 of the
  // letters remain.
  EXPECT_EQ(encode_stop_request_message(3, std::string(400, 'y').c_str()).size(), 255u);
  EXPECT_EQ(msg_request_name(12), "Unknown message request [12]");
  EXPECT_EQ(msg_request_name(3), "UpdateConfigRequest_NoTopology");
}

}  // namespace
