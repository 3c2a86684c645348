// A command's message catalog through the system's catalog interface
// (catopen/catgets; the files are made with gencat), with the built-in text
// of each message whenever the catalog or the message is missing.
//
// Texts are formatted safely: the inserts are read from the argument list as
// the built-in text's conversions say, and a catalog's text (which may be a
// translation, or a file someone else wrote) is only ever a template filled
// with those typed values, never a format handed to printf. A conversion of
// a translation that does not match prints the insert in its own type; "%n"
// prints nothing.
#pragma once

#include <nl_types.h>

#include <cstdarg>
#include <string>

namespace seccmd {

// The built-in texts of one catalog.
struct MessageSource {
  const char *catalog;          // file name, "kzseclib.cat"
  int set;                      // catalog set
  const char *(*builtin)(int);  // never null for any number
};

// Longest formatted message; longer output is cut.
constexpr std::size_t kMaxMessage = 8191;

class Catalog {
 public:
  explicit Catalog(const MessageSource &source) : source_(source) {}
  ~Catalog() { close(); }
  Catalog(const Catalog &) = delete;
  Catalog &operator=(const Catalog &) = delete;

  // Opens the catalog for the message locale (NL_CAT_LOCALE), else by the
  // LANG rules (flag 0). The caller has set the process locale. Without a
  // catalog every text is the built-in one; a catalog's text is only ever a
  // template (above).
  void open();
  void close();
  nl_catd descriptor() const { return catd_; }

  // The text of message n: the catalog's, else the built-in one.
  const char *text(int n) const;
  const char *builtin(int n) const { return source_.builtin(n); }

  // Message n filled with the inserts (typed by the built-in text), cut at
  // kMaxMessage characters.
  std::string format(int n, ...) const;
  std::string vformat(int n, va_list ap) const;

 private:
  MessageSource source_;
  nl_catd catd_ = reinterpret_cast<nl_catd>(-1);
};

}  // namespace seccmd
