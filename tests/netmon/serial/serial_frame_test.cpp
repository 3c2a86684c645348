// The serial heartbeat frame byte for byte (start byte, header, stuffing, trailer,
// both checksums), and the frame reader on a byte stream: frames come out whole,
// corrupted, truncated, oversize and garbage input is dropped without harm, and the
// stream resynchronises at the next frame.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "netmon/serial/serial_frame_codec.h"
#include "netmon/serial/serial_frame_reader.h"
#include "hb_common/util/byte_order.h"

namespace {

using bytes = std::vector<std::uint8_t>;

// Encodes into a buffer of the full output size and cuts it to the n bytes used. The check is an
// EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value.
bytes frame_of(const bytes& data) {
  bytes out(kSerialOutputBufferSize);
  std::size_t n = 0;
  EXPECT_EQ(encode_serial_frame(data.data(), static_cast<int>(data.size()), out.data(), out.size(), n),
            serial_encode_status::ok);
  out.resize(n);
  return out;
}

// Joins the parts unchanged. Callers double the start bytes of header and data themselves and pass
// the frame's own start byte as a separate part.
bytes cat(std::initializer_list<bytes> parts) {
  bytes out;
  for (const bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Doubles every start byte, as a sender does.
bytes stuffed(const bytes& in) {
  // For example 01 A5 02 becomes 01 A5 A5 02. The byte that opens a frame must not go through
  // here: being single is what marks it as a start.
  bytes out;
  for (std::uint8_t b : in) {
    out.push_back(b);
    if (b == HB_STARTCHAR) out.push_back(b);
  }
  return out;
}

// A frame without trailer, as an older peer sends it.
bytes frame_without_trailer(const bytes& data) {
  std::uint8_t h[kSerialHeaderSize];
  // Length and byte sum cover the data alone, where the current format adds the 8 trailer bytes to
  // both. Both are taken before stuffing, so doubled bytes are not counted.
  encode_serial_header({static_cast<std::int32_t>(data.size()), calculateCheckSum(data.data(), data.size())}, h);
  return cat({{HB_STARTCHAR}, stuffed(bytes(h, h + kSerialHeaderSize)), stuffed(data)});
}

// A source over a fixed stream; once it is used up reads come back short, as they
// do when the line stays quiet.
class stream_source : public serial_byte_source {
 public:
  explicit stream_source(bytes b) : bytes_(std::move(b)) {}
  int low_level_read(std::uint8_t* buffer, int n) override {
    // Counts every call, failed and short ones included, so that a test can compare the number
    // with the reader's limit of rounds.
    ++reads;
    // Fails one call only and consumes nothing, so the stream is still complete for a read after
    // the error.
    if (fail_next) {
      fail_next = false;
      return -1;
    }
    // at_ grows by no more than what is left, so the subtraction cannot wrap below zero. At the
    // end of the stream k is 0.
    int k = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(n), bytes_.size() - at_));
    std::memcpy(buffer, bytes_.data() + at_, static_cast<std::size_t>(k));
    at_ += static_cast<std::size_t>(k);
    return k;
  }
  bool done() const { return at_ >= bytes_.size(); }
  int reads = 0;
  bool fail_next = false;

 private:
  bytes bytes_;
  std::size_t at_ = 0;
};

// The data is filled only for status frame, and the tests compare check only for bad_frame.
struct read_outcome {
  serial_read_status status;
  bytes data;
  serial_payload_status check;
};

std::vector<read_outcome> read_all(const bytes& stream, int capacity = kSerialMaxPacketLength) {
  stream_source src(stream);
  serial_frame_reader reader;
  bytes buf(static_cast<std::size_t>(capacity));
  std::vector<read_outcome> out;
  // The reader may still hold bytes after the source has run out, so has_pending() is needed too;
  // stopping at done() alone could lose a frame already taken from the line. The guard ends the
  // loop if a reader makes no progress.
  for (int guard = 0; guard < 10000 && (!src.done() || reader.has_pending()); ++guard) {
    serial_read_result r = reader.read_frame(src, buf.data(), capacity);
    read_outcome o{r.status, {}, r.check.status};
    // The buffer is used again by the next call, so a frame's bytes are copied out at once.
    if (r.status == serial_read_status::frame) o.data.assign(buf.begin(), buf.begin() + r.data_length);
    out.push_back(o);
  }
  return out;
}

std::vector<bytes> frames_only(const std::vector<read_outcome>& outcomes) {
  std::vector<bytes> out;
  for (const auto& o : outcomes)
    if (o.status == serial_read_status::frame) out.push_back(o.data);
  return out;
}

// Puts a start byte at index 4, 13, 22 and so on, so that longer data always exercises the
// stuffing. The same size and seed give the same bytes again, which lets a test rebuild the
// expected data instead of keeping it.
bytes pattern(std::size_t n, unsigned seed) {
  bytes b(n);
  std::mt19937 rng(seed);
  for (std::size_t i = 0; i < n; ++i) b[i] = (i % 9 == 4) ? HB_STARTCHAR : static_cast<std::uint8_t>(rng());
  return b;
}

}  // namespace

TEST(SerialFrameFormat, FixtureFrameByteForByte) {
  // Data 01 A5 02 03: word checksum ~(0xA501 + 0x0302) = 0x57FC; byte sum of data
  // (0xAB) and trailer (D2 E1 F0 FF B4 C3 FC 57 = 0x66C) is 0x717; packetLength 12.
  const bytes expected = {0xA5,                                            // start
                          0x0C, 0x00, 0x00, 0x00, 0x17, 0x07, 0x00, 0x00,  // header
                          0x01, 0xA5, 0xA5, 0x02, 0x03,                    // data, A5 doubled
                          0xD2, 0xE1, 0xF0, 0xFF, 0xB4, 0xC3, 0xFC, 0x57}; // trailer
  // The line carries 1 + 8 + 5 + 8 = 22 bytes while packetLength says 12: the 4 data bytes and the
  // 8 of the trailer. The start byte, the header and the doubled A5 are not counted.
  EXPECT_EQ(frame_of({0x01, 0xA5, 0x02, 0x03}), expected) << "the frame on the line differs from the peer's format";
}

TEST(SerialFrameFormat, HeaderStartBytesAreStuffedToo) {
  // 157 data bytes make packetLength 165 = 0xA5: the first header byte is a start byte.
  bytes data(157, 0x11);
  // The filler 0x11 keeps start bytes out of the data, so the doubling seen at the front comes
  // from the header.
  bytes f = frame_of(data);
  ASSERT_GE(f.size(), 4u);
  EXPECT_EQ(f[0], 0xA5);
  EXPECT_EQ(f[1], 0xA5);
  EXPECT_EQ(f[2], 0xA5) << "a header byte 0xA5 must travel twice";
  EXPECT_EQ(f[3], 0x00);
  // Reading the frame back shows that the reader undoes the doubling in the header as well;
  // otherwise the length and everything behind it would be off by a byte.
  auto got = frames_only(read_all(f));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], data);
}

TEST(SerialFrameFormat, Checksums) {
  // The word checksum adds little-endian 16-bit words, folds the carry back and inverts. FF FF 02
  // 00 gives 0xFFFF + 0x0002 = 0x10001, folded 0x0002, inverted 0xFFFD. With an odd count, 01 02
  // 03 gives 0x0201 + 0x0300 = 0x0501, inverted 0xFAFE. The byte sum is a plain 32-bit sum without
  // folding.
  struct row {
    bytes data;
    std::uint16_t word_sum;
    std::uint32_t byte_sum;
  } rows[] = {
      {{}, 0xFFFF, 0},
      {{0x01, 0xA5, 0x02, 0x03}, 0x57FC, 0xAB},
      {{0x01, 0x02, 0x03}, 0xFAFE, 6},           // odd last byte counts as value x 256
      {{0xFF, 0xFF, 0xFF, 0xFF}, 0x0000, 0x3FC},  // carry folded back in
      {{0xFF, 0xFF, 0x02, 0x00}, 0xFFFD, 0x200},
  };
  for (const row& r : rows) {
    EXPECT_EQ(calcNewCheckSum(r.data.data(), r.data.size()), r.word_sum) << "data of " << r.data.size() << " bytes";
    EXPECT_EQ(calculateCheckSum(r.data.data(), r.data.size()), r.byte_sum) << "data of " << r.data.size() << " bytes";
  }
}

TEST(SerialFrameFormat, SizesASenderRefuses) {
  bytes out(kSerialOutputBufferSize);
  std::size_t n = 0;
  // One byte over the limit on data, and without any start byte, so its size before stuffing is
  // the reason for the refusal.
  bytes big(kSerialMaxFrameData + 1, 0x22);
  EXPECT_EQ(encode_serial_frame(big.data(), static_cast<int>(big.size()), out.data(), out.size(), n),
            serial_encode_status::too_big)
      << "a packet the peer's reader can never take must be refused at the sender";
  // The largest permitted data with a start byte in about every ninth place still fits the output
  // buffer once stuffed.
  bytes largest = pattern(kSerialMaxFrameData, 1);
  EXPECT_EQ(encode_serial_frame(largest.data(), static_cast<int>(largest.size()), out.data(), out.size(), n),
            serial_encode_status::ok);
  bytes all_start(kSerialMaxFrameData, HB_STARTCHAR);  // doubled, it passes 20480 bytes
  EXPECT_EQ(encode_serial_frame(all_start.data(), static_cast<int>(all_start.size()), out.data(), out.size(), n),
            serial_encode_status::too_big)
      << "a stuffed frame beyond the output buffer must be refused, not written past it";
  bytes fits(10000, HB_STARTCHAR);
  EXPECT_EQ(encode_serial_frame(fits.data(), static_cast<int>(fits.size()), out.data(), out.size(), n),
            serial_encode_status::ok);
  // Start byte, header, 10000 doubled data bytes and trailer make 20017, below the 20480 of the
  // buffer. Neither header nor trailer holds a start byte here, so they add just 8 each.
  EXPECT_EQ(n, 1 + 8 + 20000 + 8u);
  // A negative size gets the same status as one too large.
  EXPECT_EQ(encode_serial_frame(big.data(), -1, out.data(), out.size(), n), serial_encode_status::too_big);
  // A frame of 1000 data bytes carries packetLength 1008.
  bytes f = frame_of(bytes(1000, 0x33));
  // Offset 1 skips the start byte. The length can be read straight from the line because 1008 is
  // F0 03 00 00, with nothing doubled in it.
  EXPECT_EQ(load_u32(f.data() + 1, ByteOrder::kLittle), 1008u);
}

TEST(SerialFrameReader, FramesOfEverySizeComeOutWhole) {
  // Size 157 is among them because its packetLength of 165 puts a start byte into the header.
  for (std::size_t n : {1u, 76u, 157u, 1000u, 5000u, static_cast<unsigned>(kSerialMaxFrameData)}) {
    bytes data = pattern(n, static_cast<unsigned>(n));
    auto got = frames_only(read_all(frame_of(data)));
    ASSERT_EQ(got.size(), 1u) << n << " data bytes";
    EXPECT_EQ(got[0], data) << n << " data bytes";
  }
  // These 4000 bytes travel as 8000, the worst case for stuffing, and the reader has to take out
  // every second one.
  bytes all_start(4000, HB_STARTCHAR);
  auto got = frames_only(read_all(frame_of(all_start)));
  ASSERT_EQ(got.size(), 1u) << "a frame of start bytes only needs many rounds and must still fit 21";
  EXPECT_EQ(got[0], all_start);
}

TEST(SerialFrameReader, DamagedInputIsDroppedAndTheNextFrameStillArrives) {
  const bytes good = pattern(200, 7);
  const bytes f = frame_of(good);
  bytes flipped = f;
  flipped[20] ^= 0x01;  // a data byte: the byte sum fails
  // Keeps the changed byte from being a start byte, which would fail as an escape and not as a
  // checksum. A4, for instance, becomes A5 by the first change and A6 by the second, which also
  // differs from the original.
  if (flipped[20] == HB_STARTCHAR || f[20] == HB_STARTCHAR) flipped[20] ^= 0x03;
  bytes swapped_data = good;
  // Two different bytes of one 16-bit word exchanged: the byte sum holds, the
  // word checksum does not.
  std::size_t w = 10;
  while (swapped_data[w] == swapped_data[w + 1]) w += 2;
  // The search above moves in steps of two from an even index, so both bytes belong to the same
  // word. Exchanging equal bytes would leave the frame intact.
  std::swap(swapped_data[w], swapped_data[w + 1]);
  std::uint8_t h[kSerialHeaderSize];
  bytes trailer_of_good(f.end() - 8, f.end());  // no start byte in this trailer
  // Built as the encoder does it, length 208 and the byte sum over data and trailer. The sum is
  // the same in either byte order, so the reader gets past the first check and must find the
  // damage with the word checksum kept in the trailer.
  encode_serial_header({static_cast<std::int32_t>(good.size() + 8), calculateCheckSum(good.data(), good.size()) +
                                                                        calculateCheckSum(trailer_of_good.data(), 8)},
                       h);
  bytes swapped = cat({{HB_STARTCHAR}, stuffed(bytes(h, h + 8)), stuffed(swapped_data), trailer_of_good});

  std::uint8_t huge[kSerialHeaderSize];
  // One above the limit, with no body behind it: the reader has to refuse on the header alone,
  // before it reads any data for it.
  encode_serial_header({kSerialMaxPacketLength + 1, 0}, huge);
  std::uint8_t negative[kSerialHeaderSize];
  encode_serial_header({-5, 0}, negative);
  bytes magic_off = good;  // no trailer, Magic0 one byte before its place
  magic_off.resize(40);
  // The frame is built around these bytes afterwards, so its byte sum is right and the misplaced
  // magic is the one thing to object to.
  store_u32(magic_off.data() + 33, HB_SERIAL_TRAILER_MAGIC0, ByteOrder::kLittle);

  struct row {
    std::string what;
    bytes damaged;
    serial_read_status status;
    serial_payload_status check;
  } rows[] = {
      {"a changed data byte", flipped, serial_read_status::bad_frame, serial_payload_status::first_checksum_failed},
      {"two bytes of a word exchanged", swapped, serial_read_status::bad_frame,
       serial_payload_status::second_checksum_failed},
      {"a length above the limit", cat({{HB_STARTCHAR}, stuffed(bytes(huge, huge + 8))}), serial_read_status::too_long,
       serial_payload_status::ok},
      {"a negative length", cat({{HB_STARTCHAR}, stuffed(bytes(negative, negative + 8))}),
       serial_read_status::too_long, serial_payload_status::ok},
      {"trailer magic out of position", frame_without_trailer(magic_off), serial_read_status::bad_frame,
       serial_payload_status::magic_out_of_position},
      {"a frame cut off by the next one", bytes(f.begin(), f.begin() + 60), serial_read_status::broken_escape,
       serial_payload_status::ok},
  };
  for (const row& r : rows) {
    // This frame begins A5 62, as 90 + 8 = 98. Behind the cut-off frame the reader is still inside
    // data, meets an A5 that is not doubled and reports a broken escape; it must then still take
    // that A5 as the start of a new frame.
    const bytes next = frame_of(pattern(90, 3));
    auto outcomes = read_all(cat({r.damaged, next}));
    ASSERT_FALSE(outcomes.empty()) << r.what;
    EXPECT_EQ(outcomes.front().status, r.status) << r.what;
    if (r.status == serial_read_status::bad_frame) {
      EXPECT_EQ(outcomes.front().check, r.check) << r.what;
    }
    auto got = frames_only(outcomes);
    // Exactly one frame proves two things: the good one arrived, and the damaged one was not
    // handed out as data.
    ASSERT_EQ(got.size(), 1u) << r.what << ": the frame behind the damage was lost";
    EXPECT_EQ(got[0], pattern(90, 3)) << r.what;
  }
}

TEST(SerialFrameReader, NoiseBeforeTheStartIsSkipped) {
  bytes noise = {0x00, 0x13, 0x7F, 0xFF, 0x42, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09};
  const bytes data = pattern(300, 11);
  auto outcomes = read_all(cat({noise, frame_of(data)}));
  auto got = frames_only(outcomes);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], data);
  // A single outcome means that one read_frame call both skipped the noise and returned the frame.
  EXPECT_EQ(outcomes.size(), 1u) << "noise before the start byte must not cost a frame";
}

TEST(SerialFrameReader, EndlessNoiseEndsTheReadAfter21Rounds) {
  // The noise holds no start byte and must last longer than the reader's rounds, so that the limit
  // ends the read and not a quiet line.
  bytes noise(500, 0x5A);
  stream_source src(noise);
  serial_frame_reader reader;
  bytes buf(kSerialMaxPacketLength);
  serial_read_result r = reader.read_frame(src, buf.data(), static_cast<int>(buf.size()));
  EXPECT_EQ(r.status, serial_read_status::too_many_rounds);
  EXPECT_EQ(src.reads, kSerialReadRounds);
}

TEST(SerialFrameReader, TruncatedFramesAndFailingLinesEndTheRead) {
  const bytes f = frame_of(pattern(500, 5));
  {
    // Only the first 100 bytes of a frame with 500 data bytes. Each case has its own reader, so no
    // pending bytes pass from one to the other.
    stream_source src(bytes(f.begin(), f.begin() + 100));
    serial_frame_reader reader;
    bytes buf(kSerialMaxPacketLength);
    EXPECT_EQ(reader.read_frame(src, buf.data(), static_cast<int>(buf.size())).status,
              serial_read_status::short_read)
        << "a frame whose rest never comes is dropped";
  }
  {
    stream_source src(f);
    // The very first read fails although a whole frame is waiting, so the error has to be reported
    // and not read past.
    src.fail_next = true;
    serial_frame_reader reader;
    bytes buf(kSerialMaxPacketLength);
    EXPECT_EQ(reader.read_frame(src, buf.data(), static_cast<int>(buf.size())).status, serial_read_status::read_error);
  }
}

TEST(SerialFrameReader, LimitsOfTheReceiveBuffer) {
  const bytes data = pattern(1000, 9);
  // 1008 bytes with the trailer do not fit 1007.
  auto small = read_all(frame_of(data), 1007);
  // Only the first outcome is compared, because the bytes of the refused frame are still on the
  // line and may lead to more.
  ASSERT_FALSE(small.empty());
  EXPECT_EQ(small.front().status, serial_read_status::too_long);
  EXPECT_EQ(frames_only(read_all(frame_of(data), 1008)).size(), 1u);
  // An older peer's frame without trailer is taken whole.
  auto got = frames_only(read_all(frame_without_trailer(data)));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], data);
  // An empty frame is read as such.
  auto empty = read_all(frame_without_trailer({}));
  // Its length and byte sum are both 0, so the frame is a start byte and eight zero bytes. It must
  // come out as a frame without data, not as a quiet line.
  ASSERT_EQ(empty.size(), 1u);
  EXPECT_EQ(empty[0].status, serial_read_status::frame);
  EXPECT_TRUE(empty[0].data.empty());
}

TEST(SerialFrameReader, RandomGarbageNeverBreaksTheReader) {
  struct row {
    std::string what;
    int start_byte_share;  // one garbage byte in this many is a start byte (0: uniform)
    std::size_t min_percent;
  } rows[] = {{"line noise", 0, 95}, {"garbage full of start bytes", 3, 1}};
  for (const row& r : rows) {
    // A fixed seed, the same for both rows, makes each run use the same stream, so a failure can
    // be repeated.
    std::mt19937 rng(20240607);
    std::vector<bytes> sent;
    bytes stream;
    for (int i = 0; i < 60; ++i) {
      bytes garbage(rng() % 300);
      // The share is tested before the modulo, so a share of 0 never divides by zero. With 0 a
      // start byte still turns up by chance, as one value in 256.
      for (auto& b : garbage)
        b = static_cast<std::uint8_t>(r.start_byte_share > 0 && rng() % r.start_byte_share == 0 ? HB_STARTCHAR : rng());
      bytes data = pattern(76 + rng() % 400, static_cast<unsigned>(i));
      sent.push_back(data);
      stream = cat({stream, garbage, frame_of(data)});
    }
    auto got = frames_only(read_all(stream));
    std::size_t matched = 0, at = 0;
    for (const bytes& g : got) {
      while (at < sent.size() && sent[at] != g) ++at;
      // Both lists are walked in order: sent frames that were lost are passed over, while one that
      // is altered, repeated or out of order finds no match and fails here.
      ASSERT_LT(at, sent.size()) << r.what << ": the reader produced a frame nobody sent";
      ++matched;
      ++at;
    }
    // Of 60 frames sent, 95 percent asks for at least 57 and 1 percent for at least one. Losses
    // are allowed because a start byte in the garbage can make the reader take the following frame
    // for the body of a false one.
    EXPECT_GE(matched * 100, sent.size() * r.min_percent) << r.what << ": too few frames survived, " << matched;
  }
}
