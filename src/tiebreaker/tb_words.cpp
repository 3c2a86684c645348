// The device-text word reader the modules share.
#include <climits>
#include <cstdlib>
#include <cstring>

#include "tiebreaker/tb_module.h"

// Splits a text into words and hands each key=value pair to a callback. tb_join_device_text first
// merges the two source texts, then tb_for_each_word runs init_token, repeated get_token calls and
// deinit_token over a private copy. The token_info carries the read position between calls, and
// init_token cleans up after itself when it fails.
int init_token(token_info* tokdata, const char* str, const char* seps) {
  tokdata->buffer = ::strdup(str ? str : "");
  tokdata->delims = ::strdup(seps ? seps : "");
  if (!tokdata->buffer || !tokdata->delims) {
    deinit_token(tokdata);
    return TB_ERR_NO_MEMORY;
  }
  tokdata->curptr = tokdata->buffer;
  return 0;
}

// Consumes one separator per word, so without skips "a,,b" split at "," gives "a", "" and "b". A
// word longer than maxlen - 1 is cut, but the position still moves past all of it.
int get_token(token_info* tokdata, char* word, int maxlen, const char* skips) {
  char* p = tokdata->curptr;
  if (!p) return 0;
  if (skips)
    while (*p && std::strchr(skips, *p)) ++p;
  if (!*p) {
    tokdata->curptr = p;
    return 0;
  }
  std::size_t len = std::strcspn(p, tokdata->delims);
  if (maxlen > 0) {
    std::size_t keep = len < static_cast<std::size_t>(maxlen - 1) ? len : static_cast<std::size_t>(maxlen - 1);
    std::memcpy(word, p, keep);
    word[keep] = '\0';
  }
  p += len;
  if (*p) ++p;  // the one separator
  tokdata->curptr = p;
  return 1;
}

void deinit_token(token_info* tokdata) {
  std::free(tokdata->buffer);
  std::free(tokdata->delims);
  tokdata->buffer = tokdata->curptr = tokdata->delims = nullptr;
}

char* tb_join_device_text(const char* deviceInfo, const char* nodeInfo) {
  const char* d = deviceInfo ? deviceInfo : "";
  const char* n = nodeInfo ? nodeInfo : "";
  std::size_t dl = std::strlen(d), nl = std::strlen(n);
  char* out = static_cast<char*>(std::malloc(dl + nl + 2));
  if (!out) return nullptr;
  std::memcpy(out, d, dl);
  out[dl] = ' ';
  std::memcpy(out + dl + 1, n, nl + 1);
  return out;
}

int tb_for_each_word(const char* text, void (*word)(const char* key, const char* value, void* context),
                     void* context) {
  token_info tok{};
  if (init_token(&tok, text, kTbWordSeparators) != 0) return TB_ERR_NO_MEMORY;
  // A word is never longer than the text, so the buffer never cuts one.
  std::size_t room = std::strlen(tok.buffer) + 1;
  char* buf = room <= INT_MAX ? static_cast<char*>(std::malloc(room)) : nullptr;
  if (!buf) {
    deinit_token(&tok);
    return TB_ERR_NO_MEMORY;
  }
  while (get_token(&tok, buf, static_cast<int>(room), kTbWordSkips)) {
    // Splits at the first equals sign, so "A=b=c" gives key A and value "b=c"; a word without one
    // is ignored.
    char* eq = std::strchr(buf, '=');
    if (!eq) continue;
    *eq = '\0';
    // Both pointers lead into buf, which the next word overwrites, so the callback must copy what
    // it wants to keep.
    word(buf, eq + 1, context);
  }
  std::free(buf);
  deinit_token(&tok);
  return 0;
}
