#include "mccli/aclstanzaput/stanza_put.h"

#include <cstring>

namespace stanzaput {

namespace {

bool is_header_start(char c) { return c != ' ' && c != '\t' && c != '#' && c != '\n'; }

// Splits text into lines with their line feeds; false for one too long when
// the lines are bounded (the input). The ACL file's own lines are taken
// whole, however long: they are copied as they stand or compared by their
// first word, and refusing one would stop every edit of the file until an
// administrator shortened it.
bool split_lines(const std::string& text, std::vector<std::string>* lines, std::string* error, bool bounded = true) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    std::size_t end = nl == std::string::npos ? text.size() : nl + 1;
    if (bounded && end - pos > kMaxLine) {
      *error = "Line too long in input (more than " + std::to_string(kMaxLine) + " characters)\n";
      return false;
    }
    lines->push_back(text.substr(pos, end - pos));
    pos = end;
  }
  return true;
}

bool close_stanza(Stanza* cur, std::vector<Stanza>* out, std::string* error) {
  if (cur->name.empty() && cur->lines.empty()) return true;
  if (out->size() >= kMaxStanzas) {
    *error = "Too many stanzas in input\n";
    return false;
  }
  out->push_back(*cur);
  *cur = Stanza{};
  return true;
}

}  // namespace

bool is_blank_line(const std::string& line) {
  for (std::size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (c == '\n' || c == '#') return true;
    if (c == '/' && i + 1 < line.size() && line[i + 1] == '/') return true;
    if (c == '/') continue;
    if (c != ' ' && c != '\t') return false;
  }
  return true;
}

bool read_stanzas(const std::string& text, std::vector<Stanza>* stanzas, std::string* error) {
  std::vector<std::string> lines;
  if (!split_lines(text, &lines, error)) return false;
  // A last line without its line feed gets one, so that what follows it in
  // the new file stays on its own line.
  if (!lines.empty() && lines.back().back() != '\n') lines.back() += '\n';
  Stanza cur;
  bool open = false;
  for (const std::string& line : lines) {
    if (is_header_start(line[0])) {
      if (open && !close_stanza(&cur, stanzas, error)) return false;
      std::size_t e = line.find_first_of(" \t\n");
      cur = Stanza{};
      cur.name = line.substr(0, e);
      for (const Stanza& s : *stanzas)
        if (s.name == cur.name) {
          *error = "Found duplicate stanza name " + cur.name + "\n";
          return false;
        }
      cur.lines.push_back(line);
      open = true;
      continue;
    }
    if (!open) continue;
    if (cur.lines.size() >= kMaxStanzaLines) {
      *error = "Too many stanza lines in stanza name " + cur.name + "\n";
      return false;
    }
    cur.lines.push_back(line);
  }
  if (open && !close_stanza(&cur, stanzas, error)) return false;
  return true;
}

bool read_stanzas(FILE* in, std::vector<Stanza>* stanzas, std::string* error) {
  std::string text;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, in)) > 0) {
    text.append(buf, n);
    // Bounded: more than the largest input the limits allow is refused
    // (16 stanzas of 64 lines, each line at most kMaxLine) rather than held
    // whole in memory, however much is piped in.
    if (text.size() > (kMaxStanzas * (kMaxStanzaLines + 1) + 4096) * kMaxLine) {
      *error = "Input too long\n";
      return false;
    }
  }
  return read_stanzas(text, stanzas, error);
}

bool rewrite(const std::string& acl, std::vector<Stanza>* stanzas, std::string* out, std::string* error) {
  std::vector<std::string> lines;
  if (!split_lines(acl, &lines, error, false)) return false;
  out->clear();
  std::size_t i = 0;
  while (i < lines.size()) {
    const std::string& line = lines[i];
    Stanza* match = nullptr;
    if (!is_blank_line(line) && is_header_start(line[0])) {
      std::size_t e = line.find_first_of(" \t#\n");
      std::string name = line.substr(0, e);
      if (name.size() > kMaxName) {
        *error = "input stanze name too long\n";
        return false;
      }
      for (Stanza& s : *stanzas)
        if (!s.used && s.name == name) match = &s;
    }
    if (!match) {
      *out += line;
      ++i;
      continue;
    }
    // Skip the old header and its entry lines up to a blank or comment
    // line, the next header or the end.
    ++i;
    while (i < lines.size() && (lines[i][0] == ' ' || lines[i][0] == '\t') && !is_blank_line(lines[i])) ++i;
    if (match->lines.size() > 1)
      for (const std::string& l : match->lines) *out += l;
    match->used = true;
  }
  for (Stanza& s : *stanzas) {
    if (s.used) continue;
    if (s.lines.size() > 1) {
      // Keep the appended stanza on lines of its own.
      if (!out->empty() && out->back() != '\n') *out += '\n';
      for (const std::string& l : s.lines) *out += l;
    }
    s.used = true;
  }
  return true;
}

}  // namespace stanzaput
