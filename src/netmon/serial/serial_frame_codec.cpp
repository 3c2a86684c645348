/*
 * Builds outgoing frames and judges the payload of received ones. Sending makes the trailer first,
 * then the header over data and trailer, and doubles start bytes only while copying into the
 * output, so both checksums are taken over unstuffed bytes. Checking likewise expects bytes
 * already un-stuffed and tests the byte sum before it looks for a trailer. Both directions share
 * the two checksum functions, so changing either one alters which frames a peer accepts.
 */
#include "netmon/serial/serial_frame_codec.h"

#include <cstring>

#include "hb_common/util/byte_order.h"

std::uint32_t calculateCheckSum(const void* buffer, std::size_t length) {
  const auto* p = static_cast<const std::uint8_t*>(buffer);
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < length; ++i) sum += p[i];
  return sum;
}

// Empty data gives 0xFFFF. For the bytes 01 02 03 the sum is 0x0201 + 0x0300 = 0x0501 and the
// result 0xFAFE.
std::uint16_t calcNewCheckSum(const void* buffer, std::size_t length) {
  const auto* p = static_cast<const std::uint8_t*>(buffer);
  std::uint32_t sum = 0;
  std::size_t i = 0;
  for (; i + 1 < length; i += 2) sum += load_u16(p + i, ByteOrder::kLittle);
  if (i < length) sum += static_cast<std::uint32_t>(p[i]) << 8;
  sum = (sum >> 16) + (sum & 0xFFFF);
  // The first fold can carry again: 0x1FFFF becomes 0x10000, and this step adds that carry, giving
  // 0x10001, of which the low 16 bits count.
  sum += sum >> 16;
  return static_cast<std::uint16_t>(~sum & 0xFFFF);
}

void encode_serial_header(const serial_frame_header& h, std::uint8_t out[kSerialHeaderSize]) {
  store_u32(out + kSerialHeaderLengthOffset, static_cast<std::uint32_t>(h.packetLength), ByteOrder::kLittle);
  store_u32(out + kSerialHeaderSumOffset, h.checkSum, ByteOrder::kLittle);
}

serial_frame_header decode_serial_header(const std::uint8_t in[kSerialHeaderSize]) {
  serial_frame_header h;
  // The cast keeps the sign: FF FF FF FF decodes to -1, so a caller has to test the range before
  // using the length as a size.
  h.packetLength = static_cast<std::int32_t>(load_u32(in + kSerialHeaderLengthOffset, ByteOrder::kLittle));
  h.checkSum = load_u32(in + kSerialHeaderSumOffset, ByteOrder::kLittle);
  return h;
}

namespace {

// Appends bytes, doubling every start byte; false when capacity would be passed.
bool put_stuffed(const std::uint8_t* in, std::size_t n, std::uint8_t* out, std::size_t capacity, std::size_t& at) {
  for (std::size_t i = 0; i < n; ++i) {
    std::size_t need = in[i] == HB_STARTCHAR ? 2 : 1;
    // Room for a whole pair is tested before its first byte is written, so a pair is never split.
    // Bytes copied earlier stay in out on failure.
    if (at + need > capacity) return false;
    out[at++] = in[i];
    if (need == 2) out[at++] = in[i];
  }
  return true;
}

}  // namespace

serial_encode_status encode_serial_frame(const void* data, int length, std::uint8_t* out, std::size_t capacity,
                                         std::size_t& frame_size) {
  frame_size = 0;
  // With these constants the last test is the tightest: 10241 - 8 = 10233 data bytes pass, 10234
  // do not.
  if (length < 0 || length >= kSerialRefusedDataLength || length > kSerialMaxFrameData)
    return serial_encode_status::too_big;
  const auto* d = static_cast<const std::uint8_t*>(data);
  const bool with_trailer = length <= kSerialTrailerMaxData;

  std::uint8_t trailer[kSerialTrailerSize];
  store_u32(trailer + kSerialTrailerMagic0Offset, HB_SERIAL_TRAILER_MAGIC0, ByteOrder::kLittle);
  store_u16(trailer + kSerialTrailerMagic1Offset, HB_SERIAL_TRAILER_MAGIC1, ByteOrder::kLittle);
  store_u16(trailer + kSerialTrailerSumOffset, calcNewCheckSum(d, static_cast<std::size_t>(length)),
            ByteOrder::kLittle);

  serial_frame_header h;
  h.packetLength = length + (with_trailer ? static_cast<int>(kSerialTrailerSize) : 0);
  // The trailer must be complete by now, as its bytes count in the header's sum.
  h.checkSum = calculateCheckSum(d, static_cast<std::size_t>(length)) +
               (with_trailer ? calculateCheckSum(trailer, kSerialTrailerSize) : 0);
  std::uint8_t header[kSerialHeaderSize];
  encode_serial_header(h, header);

  if (capacity < 1) return serial_encode_status::too_big;
  std::size_t at = 0;
  // The only byte written without stuffing. Doubling can make an accepted length too big after
  // all: 10233 data bytes of 0xA5 take 20466, and with at least 17 more for start, header and
  // trailer they exceed kSerialOutputBufferSize (20480).
  out[at++] = HB_STARTCHAR;
  if (!put_stuffed(header, kSerialHeaderSize, out, capacity, at) ||
      !put_stuffed(d, static_cast<std::size_t>(length), out, capacity, at) ||
      (with_trailer && !put_stuffed(trailer, kSerialTrailerSize, out, capacity, at)))
    return serial_encode_status::too_big;
  frame_size = at;
  return serial_encode_status::ok;
}

serial_payload_check check_serial_payload(const std::uint8_t* bytes, int packetLength, std::uint32_t header_sum) {
  serial_payload_check r{serial_payload_status::ok, packetLength, 0, 0};
  const auto n = static_cast<std::size_t>(packetLength < 0 ? 0 : packetLength);
  r.computed = calculateCheckSum(bytes, n);
  r.expected = header_sum;
  if (r.computed != header_sum) {
    r.status = serial_payload_status::first_checksum_failed;
    return r;
  }
  auto magic0_at = [&](std::size_t offset) {
    return offset + 4 <= n && load_u32(bytes + offset, ByteOrder::kLittle) == HB_SERIAL_TRAILER_MAGIC0;
  };
  // With n = 20 the trailer is sought at offset 12, leaving 12 data bytes. From here computed and
  // expected describe the second checksum instead of the first.
  if (n >= kSerialTrailerSize && magic0_at(n - kSerialTrailerSize) &&
      load_u16(bytes + n - kSerialTrailerSize + kSerialTrailerMagic1Offset, ByteOrder::kLittle) ==
          HB_SERIAL_TRAILER_MAGIC1) {
    const std::size_t data = n - kSerialTrailerSize;
    r.computed = calcNewCheckSum(bytes, data);
    r.expected = load_u16(bytes + data + kSerialTrailerSumOffset, ByteOrder::kLittle);
    if (r.computed != r.expected) {
      r.status = serial_payload_status::second_checksum_failed;
      return r;
    }
    r.data_length = static_cast<int>(data);
    return r;
  }
  // Looks one and two bytes after the regular place: offsets 13 and 14 for n = 20. For n = 7 the
  // unsigned subtraction wraps and the + 1 brings it back to 0.
  if ((n >= kSerialTrailerSize - 1 && magic0_at(n - kSerialTrailerSize + 1)) ||
      (n >= kSerialTrailerSize - 2 && magic0_at(n - kSerialTrailerSize + 2))) {
    r.status = serial_payload_status::magic_out_of_position;
    return r;
  }
  r.data_length = static_cast<int>(n);
  return r;
}
