/*
 * Parses the start request's option string with a character-by-character state machine, then
 * applies the values through callbacks. dms_parse_start_options fills a dms_start_options and sets
 * a chg_ marker for an option once it is complete; opctl_parse_parm_dms_start acts on those
 * markers, so an absent option leaves the daemon's setting as it is. A parse error keeps the
 * callbacks from running, while a refused option leaves those applied before it in force.
 */
#include "pulsard/services/dms_start_options.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

// A group starts in GET_FLAGS, passes through TO_GET_VAL when its value follows blanks or goes
// straight to GET_INT or GET_STR after a colon, and ends back in START.
enum state_t { START = 0, GET_FLAGS = 1, TO_GET_VAL = 2, GET_INT = 3, GET_STR = 4, END_PARSE = 5 };
enum opt_type_t { UNUSED = 0, STRING = 1, INTEGER = 2 };

constexpr std::size_t kMaxValue = 63;

struct known_opt_t {
  char name;
  opt_type_t opt_type;
};

constexpr known_opt_t known_opt[7] = {{'e', INTEGER}, {'g', INTEGER}, {'h', INTEGER}, {'l', INTEGER},
                                      {'m', STRING},  {'n', UNUSED},  {'x', UNUSED}};

// The default branch stands for x, so callers must pass a letter found in known_opt.
bool& marker(dms_start_options& o, char c) {
  switch (c) {
    case 'e': return o.chg_e;
    case 'g': return o.chg_g;
    case 'h': return o.chg_h;
    case 'l': return o.chg_l;
    case 'm': return o.chg_m;
    case 'n': return o.chg_n;
    default: return o.chg_x;
  }
}

int* int_value(dms_start_options& o, char c) {
  switch (c) {
    case 'e': return &o.e;
    case 'g': return &o.g;
    case 'h': return &o.h;
    case 'l': return &o.l;
    default: return nullptr;
  }
}

const known_opt_t* find_opt(char c) {
  for (const known_opt_t& k : known_opt)
    if (k.name == c) return &k;
  return nullptr;
}

bool is_blank(char c) { return std::isblank(static_cast<unsigned char>(c)) != 0; }

// Clamping at INT_MAX ends the loop before the long long can overflow, even with 63 digits:
// 99999999999 gives 2147483647. The lowest result is -INT_MAX, which can still be negated as an
// int.
int to_int(const std::string& digits, bool negative) {
  long long v = 0;
  for (char c : digits) {
    v = v * 10 + (c - '0');
    if (v > INT_MAX) {
      v = INT_MAX;
      break;
    }
  }
  return static_cast<int>(negative ? -v : v);
}

}  // namespace

int dms_parse_start_options(const char* optstr, dms_start_options& o) {
  if (optstr == nullptr) return 0;
  o = dms_start_options{};
  state_t state = START;
  // The value option of the current group that still waits for its value. It also enforces one
  // such option per group: in "-gh" the h finds g pending and the parse fails with
  // kDmsOptUnexpected.
  const known_opt_t* pending = nullptr;
  int letters = 0;
  bool negative = false;
  char closing = ',';
  std::string value;
  for (const char* p = optstr;; ++p) {
    const char c = *p;
    switch (state) {
      case START:
        if (c == '\0') return 0;
        if (c == '-') {
          pending = nullptr;
          letters = 0;
          state = GET_FLAGS;
        } else if (!is_blank(c)) {
          return kDmsOptUnexpected;
        }
        break;
      case GET_FLAGS:
        if (c == '\0' || c == ',') {
          // A group may not end without a letter or with a value option still open, so "-" and
          // "-g," both fail here.
          if (letters == 0 || pending != nullptr) return kDmsOptMissing;
          if (c == '\0') return 0;
          state = START;
        } else if (c == ':') {
          // A colon needs a pending value option: "-n:5" fails because n is a flag and leaves
          // nothing pending.
          if (letters == 0 || pending == nullptr) return kDmsOptColon;
          value.clear();
          negative = false;
          if (pending->opt_type == INTEGER) {
            state = GET_INT;
          } else {
            // After a colon the text runs to the next comma, so spaces and quotes inside it become
            // part of the value.
            closing = ',';
            state = GET_STR;
          }
        } else if (is_blank(c)) {
          if (letters == 0) return kDmsOptUnexpected;
          if (pending == nullptr) {
            state = START;
          } else {
            value.clear();
            negative = false;
            state = TO_GET_VAL;
          }
        } else if (std::isalpha(static_cast<unsigned char>(c))) {
          const known_opt_t* k = find_opt(c);
          if (k == nullptr) return kDmsOptUnknownLetter;
          if (k->opt_type == UNUSED) {
            marker(o, c) = true;
          } else {
            if (pending != nullptr) return kDmsOptUnexpected;
            pending = k;
          }
          ++letters;
        } else {
          return kDmsOptUnexpected;
        }
        break;
      case TO_GET_VAL:
        if (c == '\0') return kDmsOptMissing;
        if (is_blank(c)) break;
        // A minus sign is refused here, so a negative number needs the colon form: "-h:-1" parses,
        // "-h -1" gives kDmsOptUnexpected.
        if (c != '"' && !std::isalnum(static_cast<unsigned char>(c))) return kDmsOptUnexpected;
        if (pending->opt_type == INTEGER) {
          if (!std::isdigit(static_cast<unsigned char>(c))) return kDmsOptBadInteger;
          value.push_back(c);
          state = GET_INT;
        } else if (c == '"') {
          closing = '"';
          state = GET_STR;
        } else {
          // A bare word ends at a blank; a comma does not end it but joins the text.
          closing = ' ';
          value.push_back(c);
          state = GET_STR;
        }
        break;
      case GET_INT:
        if (c == '\0' || c == ',' || is_blank(c)) {
          *int_value(o, pending->name) = to_int(value, negative);
          marker(o, pending->name) = true;
          pending = nullptr;
          if (c == '\0') return 0;
          state = START;
        } else if (c == '-' && value.empty() && !negative) {
          negative = true;
        } else if (!std::isdigit(static_cast<unsigned char>(c))) {
          return kDmsOptBadInteger;
        } else {
          if (value.size() >= kMaxValue) return kDmsOptTooLong;
          value.push_back(c);
        }
        break;
      case GET_STR:
        if (c == '\0' || c == closing || (closing == ' ' && is_blank(c))) {
          o.m = value;
          marker(o, pending->name) = true;
          pending = nullptr;
          if (c == '\0') return 0;
          state = START;
        } else if (std::isprint(static_cast<unsigned char>(c))) {
          if (value.size() >= kMaxValue) return kDmsOptTooLong;
          value.push_back(c);
        } else {
          return kDmsOptUnexpected;
        }
        break;
      case END_PARSE:
        return 0;
    }
  }
}

// With a null string the two result flags keep the values the caller gave them.
int opctl_parse_parm_dms_start(const char* optstr, const dms_option_targets& t, bool& tune_only,
                               bool& send_error_code) {
  if (optstr == nullptr) return 0;
  dms_start_options o;
  int rc = dms_parse_start_options(optstr, o);
  if (rc == 0 && o.chg_e) {
    // Seconds, as the controller request documents the trip period and administrators
    // write it (the interval code's description says milliseconds; a value read as
    // milliseconds would make any written period trip a thousand times too soon).
    // The switch library takes milliseconds, so the bound keeps the product an int.
    if (o.e < 0 || o.e > INT_MAX / 1000 || (t.set_trip_period_s && !t.set_trip_period_s(o.e))) rc = kDmsOptBadE;
  }
  if (rc == 0 && o.chg_m && t.change_module) {
    if (t.change_module(o.m.c_str()) < 0) rc = kDmsOptModule;
  }
  if (rc == 0 && o.chg_h) {
    int h = o.h < 0 ? -o.h : o.h;
    // The callback reports the mode in force, so a different answer means refusal: with
    // haltOS_set_mode behind it, 9 leaves the old mode standing and yields kDmsOptHaltMode.
    if (t.set_halt_mode && t.set_halt_mode(h) != h) rc = kDmsOptHaltMode;
  }
  if (rc == 0 && o.chg_g) {
    // to_int turns oversized numbers into INT_MAX, so that value is refused as an overflow.
    if (o.g < 1 || o.g == INT_MAX) rc = kDmsOptBadG;
    else if (t.set_client_expiration_ms) t.set_client_expiration_ms(o.g);
  }
  if (rc == 0 && o.chg_l && t.set_log_level) t.set_log_level(o.l);
  tune_only = rc == 0 && o.chg_n;
  // Taken from the markers even after an error: "-xz" sets it because x was read before z failed,
  // whereas "-zx" stops too early.
  send_error_code = o.chg_x;
  return rc;
}
