// pulsaropts: switches the topology daemon's discarding of stale messages on (-s) or
// off (-d); the last of the two wins.
//
// Exit codes: 0 done, or nothing asked; 1 a usage error or a refused request (message
// 2523-700 or 2523-701 with the reason on standard error).
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <string>

#include "clustertools/pulsaropts/pulsar_tool_texts.h"
#include "platform/hb_client/hb_client.h"
#include "platform/kz_cu/catalog_format.h"

namespace {

enum { kMsgDiscard = 1, kMsgAccept = 2, kMsgUsage = 11 };

// Message `index` with its inserts, typed by the built-in text.
std::string message(int index, ...) {
  va_list ap;
  va_start(ap, index);
  std::string s = kz::cu::format_catalog_text(getmsg_pulsar_tool(index), getmsg_pulsar_tool_def(index), ap);
  va_end(ap);
  return s;
}

// The reason of the last failure, in a buffer of 100 bytes.
const char* hb_error_string() {
  static char text[100];
  std::snprintf(text, sizeof text, "%s", pulsar_tool_reason(hb_get_errno()).c_str());
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  if (argc < 2) {
    std::fputs(message(kMsgUsage, argv[0]).c_str(), stderr);
    return 1;
  }
  int request = -1, errors = 0, c;
  while ((c = getopt(argc, argv, "sd")) != -1) {
    switch (c) {
      case 's': request = 1; break;
      case 'd': request = 0; break;
      default:
        std::fputs(message(kMsgUsage, argv[0]).c_str(), stderr);
        ++errors;
        break;
    }
  }
  if (errors) return 1;
  if (request < 0) return 0;
  if (hb_discard_stale_messages(request) == Hb_Success) return 0;
  std::fputs(message(request ? kMsgDiscard : kMsgAccept, hb_error_string()).c_str(), stderr);
  return 1;
}
