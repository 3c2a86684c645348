/*
 * Converts subsystem definitions to and from fixed-width little-endian records, and lists of them
 * to and from a file image. Encoding relies on a definition that passed validate_def and reports
 * no errors; decoding runs validate_def itself, so a record read back obeys the same rules as a
 * new one. The file functions go record by record through encode_def and decode_def and add the
 * header, the count and the test for duplicate names.
 */
#include "platform/opctl/def_record.h"

#include <cstring>
#include <set>

#include "platform/opctl/opctl.h"
#include "platform/opctl/text_words.h"

namespace opctl {

namespace {

// Offsets within a record; each is the one before plus that field's width, as in 64 + 256 = 320
// and 320 + 1024 = 1344. encode_def and decode_def repeat the widths, so all three must change
// together.
constexpr size_t kName = 0, kGroup = 32, kPath = 64, kArgs = 320, kEnv = 1344;
constexpr size_t kChannel = 2368, kSigNormal = 2369, kSigForced = 2370, kRespawn = 2371;
constexpr size_t kMsqKey = 2372, kMsqType = 2376;

// Writes no terminator of its own: the field must already be zero. A text of 32 bytes or more in a
// 32-byte field is cut to 31, which leaves the last zero in place.
void put_text(uint8_t* out, size_t field, const std::string& s) {
  std::memcpy(out, s.data(), s.size() < field ? s.size() : field - 1);
}

// Searches only within the field, so an unterminated text cannot run into the next one. Bytes
// after the first zero are ignored.
bool get_text(const uint8_t* in, size_t field, std::string* s) {
  const void* nul = std::memchr(in, 0, field);
  if (!nul) return false;
  s->assign(reinterpret_cast<const char*>(in), static_cast<const uint8_t*>(nul) - in);
  return true;
}

void put_u32(uint8_t* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t get_u32(const uint8_t* in) {
  uint32_t v = 0;
  // The cast comes before the shift because a byte promotes to int, and 0x80 or more shifted by 24
  // would not fit one.
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(in[i]) << (8 * i);
  return v;
}
void put_u16(uint8_t* out, uint16_t v) {
  out[0] = static_cast<uint8_t>(v);
  out[1] = static_cast<uint8_t>(v >> 8);
}
uint16_t get_u16(const uint8_t* in) { return static_cast<uint16_t>(in[0] | (in[1] << 8)); }

}  // namespace

bool valid_name(const std::string& name) {
  if (name.empty() || name.size() > static_cast<size_t>(OPCTL_NAME_MAX)) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::string validate_def(const SubsystemDef& def) {
  if (!valid_name(def.name)) return "the subsystem name must be 1 to 29 of A-Z a-z 0-9 . _ -";
  if (!def.group.empty() && !valid_name(def.group))
    return "the group name must be 1 to 29 of A-Z a-z 0-9 . _ -";
  if (def.path.empty() || def.path[0] != '/') return "the program path must be absolute";
  if (def.path.size() > static_cast<size_t>(OPCTL_PATH_MAX)) return "the program path is too long";
  if (def.args.size() > static_cast<size_t>(OPCTL_TEXT_MAX)) return "the argument text is too long";
  if (def.env.size() > static_cast<size_t>(OPCTL_TEXT_MAX)) return "the environment text is too long";
  // The words are thrown away; the texts are split only to learn whether they can be.
  std::vector<std::string> words;
  std::string why;
  if (!split_words(def.args, &words, &why)) return "argument text: " + why;
  if (!split_environment(def.env, &words, &why)) return "environment text: " + why;
  if (def.channel != OPCTL_CHAN_SIGNALS && def.channel != OPCTL_CHAN_MSGQUEUE &&
      def.channel != OPCTL_CHAN_SOCKET)
    return "the channel must be socket, signals or queue";
  if (def.sig_normal < 1 || def.sig_normal > 31 || def.sig_forced < 1 || def.sig_forced > 31)
    return "stop signals must be 1 to 31";
  if (def.channel == OPCTL_CHAN_MSGQUEUE && (def.msq_key == 0 || def.msq_type <= 0))
    return "a queue channel needs a non-zero key and a positive message type";
  return "";
}

void encode_def(const SubsystemDef& def, uint8_t* out) {
  // Clears the whole record first: put_text depends on it, and the reserved tail must be zero.
  std::memset(out, 0, kDefRecordSize);
  put_text(out + kName, 32, def.name);
  put_text(out + kGroup, 32, def.group);
  put_text(out + kPath, 256, def.path);
  put_text(out + kArgs, 1024, def.args);
  put_text(out + kEnv, 1024, def.env);
  out[kChannel] = static_cast<uint8_t>(def.channel);
  out[kSigNormal] = static_cast<uint8_t>(def.sig_normal);
  out[kSigForced] = static_cast<uint8_t>(def.sig_forced);
  out[kRespawn] = def.respawn ? 1 : 0;
  put_u32(out + kMsqKey, static_cast<uint32_t>(def.msq_key));
  put_u32(out + kMsqType, static_cast<uint32_t>(def.msq_type));
}

bool decode_def(const uint8_t* in, SubsystemDef* def, std::string* why) {
  SubsystemDef d;
  if (!get_text(in + kName, 32, &d.name) || !get_text(in + kGroup, 32, &d.group) ||
      !get_text(in + kPath, 256, &d.path) || !get_text(in + kArgs, 1024, &d.args) ||
      !get_text(in + kEnv, 1024, &d.env)) {
    *why = "a text field is not terminated";
    return false;
  }
  d.channel = in[kChannel];
  d.sig_normal = in[kSigNormal];
  d.sig_forced = in[kSigForced];
  // Tested on the raw byte, since as a bool a 2 would become true and validate_def could not tell.
  if (in[kRespawn] > 1) {
    *why = "the respawn flag must be 0 or 1";
    return false;
  }
  d.respawn = in[kRespawn] == 1;
  // Negative keys survive the trip through unsigned: -1 is stored as four 0xFF bytes and read back
  // as -1.
  d.msq_key = static_cast<int>(get_u32(in + kMsqKey));
  d.msq_type = static_cast<int>(get_u32(in + kMsqType));
  std::string bad = validate_def(d);
  if (!bad.empty()) {
    *why = bad;
    return false;
  }
  *def = std::move(d);
  return true;
}

std::vector<uint8_t> encode_def_file(const std::vector<SubsystemDef>& defs) {
  std::vector<uint8_t> image(kDefFileHeaderSize + kDefRecordSize * defs.size(), 0);
  std::memcpy(image.data(), "OPCD", 4);
  put_u16(image.data() + 4, kDefFileVersion);
  put_u16(image.data() + 6, static_cast<uint16_t>(kDefRecordSize));
  put_u32(image.data() + 8, static_cast<uint32_t>(defs.size()));
  for (size_t i = 0; i < defs.size(); ++i)
    encode_def(defs[i], image.data() + kDefFileHeaderSize + i * kDefRecordSize);
  return image;
}

bool decode_def_file(const std::vector<uint8_t>& image, std::vector<SubsystemDef>* defs,
                     std::string* why) {
  // On a false return the list may hold the records read before the bad one, so use it only after
  // true.
  defs->clear();
  if (image.size() < kDefFileHeaderSize || std::memcmp(image.data(), "OPCD", 4) != 0) {
    *why = "not a definitions file (bad header)";
    return false;
  }
  if (get_u16(image.data() + 4) != kDefFileVersion || get_u16(image.data() + 6) != kDefRecordSize) {
    *why = "unknown definitions file version";
    return false;
  }
  uint32_t count = get_u32(image.data() + 8);
  // Divides the size rather than multiplying the count read from the file, so a large count cannot
  // overflow. With 4816 bytes, 4800 / 2400 = 2 must equal the count; a partial record or trailing
  // bytes are refused.
  if ((image.size() - kDefFileHeaderSize) % kDefRecordSize != 0 ||
      (image.size() - kDefFileHeaderSize) / kDefRecordSize != count) {
    *why = "the record count does not match the file size";
    return false;
  }
  std::set<std::string> seen;
  for (uint32_t i = 0; i < count; ++i) {
    SubsystemDef d;
    std::string bad;
    if (!decode_def(image.data() + kDefFileHeaderSize + i * kDefRecordSize, &d, &bad)) {
      *why = "record " + std::to_string(i + 1) + ": " + bad;
      return false;
    }
    if (!seen.insert(d.name).second) {
      *why = "subsystem " + d.name + " is defined twice";
      return false;
    }
    defs->push_back(std::move(d));
  }
  return true;
}

}  // namespace opctl
