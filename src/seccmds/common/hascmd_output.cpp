#include "seccmds/common/hascmd_output.h"

#include <clocale>
#include <cstdio>
#include <cstring>

#include "seccmds/common/kzseclib_texts.h"

namespace seccmd {

HasOutput g_has_output;

namespace {

constexpr int kMsgTrace = 429;
constexpr int kMsgAttention = 430;
constexpr int kMsgError = 431;
constexpr int kMsgInternal = 432;
constexpr int kMsgBadFilter = 456;
constexpr std::size_t kHeadingRoom = 79;

std::string heading(const Catalog &cat, int msgnum, const char *cmdname) {
  std::string h = cat.format(msgnum, cmdname);
  if (h.size() > kHeadingRoom)
    h.resize(kHeadingRoom);
  return h;
}

int put(FILE *out, const std::string &text) {
  std::fwrite(text.data(), 1, text.size(), out);
  std::fflush(out);
  return static_cast<int>(text.size());
}

}  // namespace

const MessageSource &kzseclib_source() {
  static const MessageSource s{kKzseclibCatalog, kKzseclibSet, kzseclib_text};
  return s;
}

void kzhas_cmd_open_msgcat(Catalog &cat) {
  std::setlocale(LC_ALL, "");
  cat.open();
}

std::string kzhas_cmd_msg_probe_format(const std::string &text, const std::string &head) {
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t nl = text.find('\n', at);
    std::size_t end = nl == std::string::npos ? text.size() : nl + 1;
    std::string line = head + text.substr(at, end - at);
    if (out.size() + line.size() > kMaxMessage) {
      out.append(line, 0, kMaxMessage - out.size());
      break;
    }
    out += line;
    at = end;
  }
  return out;
}

int kzhas_cmd_print_msg(const Catalog &cat, const char *cmdname, int level, int msgnum, ...) {
  va_list ap;
  va_start(ap, msgnum);
  std::string text = cat.vformat(msgnum, ap);
  va_end(ap);
  const HasOutput &o = g_has_output;
  if (!o.probeout) {
    if (o.summaryout ? (level == kLevelSummary || level == kLevelResult) : level != kLevelProbeOnly)
      return put(stdout, text);
    return static_cast<int>(text.size());
  }
  int head = kMsgTrace, effective = 1;
  switch (static_cast<unsigned>(level)) {
    case 0: case 1: case 5: break;
    case 2: effective = 2; break;
    case 3: head = kMsgAttention; effective = 3; break;
    default: head = kMsgInternal; effective = 4; break;
  }
  std::string probe = kzhas_cmd_msg_probe_format(text, heading(cat, head, cmdname));
  if (effective >= o.outlevel)
    return put(stdout, probe);
  return static_cast<int>(probe.size());
}

int kzhas_cmd_print_errmsg(const Catalog &cat, const char *cmdname, int msgnum, ...) {
  va_list ap;
  va_start(ap, msgnum);
  std::string text = cat.vformat(msgnum, ap);
  va_end(ap);
  if (const char *list = g_has_output.filtlist) {
    const char *item = list;
    for (;;) {
      const char *comma = std::strchr(item, ',');
      std::size_t len = comma ? static_cast<std::size_t>(comma - item) : std::strlen(item);
      if (len > 0 && text.compare(0, len, item, len) == 0)
        return static_cast<int>(text.size());
      if (!comma)
        break;
      item = comma + 1;
    }
  }
  if (g_has_output.probeout)
    return put(stderr, kzhas_cmd_msg_probe_format(text, heading(cat, kMsgError, cmdname)));
  return put(stderr, text);
}

int kzhas_cmd_parse_filtered_msgs(const Catalog &cat, const char *cmdname, const char *list) {
  const char *item = list;
  for (;;) {
    const char *comma = std::strchr(item, ',');
    std::size_t len = comma ? static_cast<std::size_t>(comma - item) : std::strlen(item);
    const void *dash = std::memchr(item, '-', len);
    if (len != 8 || dash != item + 4) {
      kzhas_cmd_print_errmsg(cat, cmdname, kMsgBadFilter, cmdname, "-e", item);
      return 4;
    }
    if (!comma)
      return 0;
    item = comma + 1;
  }
}

}  // namespace seccmd
