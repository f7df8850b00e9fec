#include "logic/schema/xml_load.h"

namespace {

// The parser's character classes (its default flags: no declaration, comment, PI or
// document type nodes are kept, so each is skipped to its end).
bool isSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }
bool isNameChar(char c) { return c != '\0' && !isSpace(c) && c != '/' && c != '>' && c != '?'; }
bool isAttributeNameChar(char c) {
  return isNameChar(c) && c != '<' && c != '=' && c != '!';
}

class NestingWalk {
 public:
  explicit NestingWalk(std::string_view text) : text_(text) {
    // The parser reads up to the first zero byte of its copy.
    if (const size_t zero = text_.find('\0'); zero != std::string_view::npos) text_ = text_.substr(0, zero);
  }

  size_t run(size_t limit) {
    if (text_.starts_with("\xEF\xBB\xBF")) pos_ = 3;
    size_t depth = 0;
    for (;;) {
      if (depth == 0) {
        skipSpace();
        if (at(0) != '<') return npos;  // the end, or text outside an element (an error)
      } else {
        // An element's contents: character data runs to the next "<".
        while (at(0) != '\0' && at(0) != '<') ++pos_;
        if (at(0) == '\0') return npos;
        if (at(1) == '/') {
          pos_ += 2;
          while (isNameChar(at(0))) ++pos_;
          skipSpace();
          if (at(0) != '>') return npos;
          ++pos_;
          --depth;
          continue;
        }
      }
      const size_t open = pos_++;
      switch (node()) {
        case Node::Opened:
          if (++depth > limit) return open;
          break;
        case Node::Leaf:  // an element closed in its own tag: one level, none left open
          if (depth + 1 > limit) return open;
          break;
        case Node::Whole:
          break;
        case Node::Error:
          return npos;
      }
    }
  }

 private:
  static constexpr size_t npos = std::string_view::npos;
  enum class Node { Opened, Leaf, Whole, Error };

  char at(size_t ahead) const { return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0'; }
  void skipSpace() {
    while (isSpace(at(0))) ++pos_;
  }
  bool skipPast(std::string_view end) {
    const size_t found = text_.find(end, pos_);
    if (found == npos) return false;
    pos_ = found + end.size();
    return true;
  }
  bool ahead(std::string_view s) const { return text_.substr(pos_).starts_with(s); }

  // pos_ is just after a "<" that opens a node.
  Node node() {
    if (at(0) == '?') return skipPast("?>") ? Node::Whole : Node::Error;  // declaration or PI
    if (at(0) == '!') {
      if (ahead("!--")) {
        pos_ += 3;
        return skipPast("-->") ? Node::Whole : Node::Error;
      }
      if (ahead("![CDATA[")) {
        pos_ += 8;
        return skipPast("]]>") ? Node::Whole : Node::Error;
      }
      if (ahead("!DOCTYPE") && isSpace(at(8))) {
        pos_ += 9;
        return doctype() ? Node::Whole : Node::Error;
      }
      return skipPast(">") ? Node::Whole : Node::Error;  // another "<!" node
    }
    return element();
  }

  // The document type runs to a ">" outside its bracketed parts.
  bool doctype() {
    for (;;) {
      const char c = at(0);
      if (c == '\0') return false;
      ++pos_;
      if (c == '>') return true;
      if (c != '[') continue;
      for (int depth = 1; depth > 0; ++pos_) {
        if (at(0) == '\0') return false;
        if (at(0) == '[') ++depth;
        if (at(0) == ']') --depth;
      }
    }
  }

  Node element() {
    const size_t name = pos_;
    while (isNameChar(at(0))) ++pos_;
    if (pos_ == name) return Node::Error;
    skipSpace();
    while (isAttributeNameChar(at(0))) {
      while (isAttributeNameChar(at(0))) ++pos_;
      skipSpace();
      if (at(0) != '=') return Node::Error;
      ++pos_;
      skipSpace();
      const char quote = at(0);
      if (quote != '"' && quote != '\'') return Node::Error;
      ++pos_;
      while (at(0) != '\0' && at(0) != quote) ++pos_;
      if (at(0) != quote) return Node::Error;
      ++pos_;
      skipSpace();
    }
    if (at(0) == '>') {
      ++pos_;
      return Node::Opened;
    }
    if (at(0) == '/' && at(1) == '>') {
      pos_ += 2;
      return Node::Leaf;
    }
    return Node::Error;
  }

  std::string_view text_;
  size_t pos_ = 0;
};

}  // namespace

size_t xmlNestingPastLimit(std::string_view text, size_t limit) { return NestingWalk(text).run(limit); }
