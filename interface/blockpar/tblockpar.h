// TBlockPar: the configuration text of layouts, templates, skins, fonts and the world's
// material and plant files. A block holds an optional value text and an ordered list of
// named child entries; a name may repeat (iteration sees every entry, a lookup finds the
// last one). Values stay text until a number is asked for, which is converted once and
// cached.
//
// Syntax, read as bytes: blanks (space, tab, CR, LF), "//" line comments and "/* */"
// block comments separate entries. An entry is a name, then optionally "=" and a value
// (plain up to the line end, "{", "}" or a comment; or in backquotes, where "``" is one
// backquote), then optionally a "{ ... }" block of entries. The text is addressed by its
// length and never read past its end; nothing is ever reported, malformed text gives
// whatever entries the rules produce.
#pragma once
#include <array>
#include <cfloat>
#include <cstdint>
#include <string_view>

#include "core/math/vec.h"
#include "core/strings/hash_map.h"
#include "core/strings/tstring.h"

class TBlockPar {
 public:
  struct Entry;

  // Blocks nested deeper than this end the parse as an unterminated block does, so a
  // damaged or hostile text cannot exhaust the stack.
  static constexpr int kMaxNesting = 256;

  // Where a parse stands: the rest of the text, the root it fills, and whether the last
  // entry left more to read (false once the text ended or a "}" closed the top level).
  struct Cursor {
    const char* position;
    const char* end;
    TBlockPar* root;
    bool more;
    // Parses the next top-level entry into the root; false when there is none.
    bool next() {
      if (more) more = parseEntry(*root, position, end);
      return more;
    }
  };

  TBlockPar() noexcept = default;
  TBlockPar(const TBlockPar&) = delete;
  TBlockPar& operator=(const TBlockPar&) = delete;
  // Most blocks of a tree hold a value and no entries: they only drop their text.
  ~TBlockPar() {
    if (first_) dropEntries();
    if (arena_ && !borrowsArena_) releaseArena();
  }

  // Frees every entry; no value. The entries of a whole tree live in storage its root
  // block owns: a block inside a tree hands that storage back when the root is cleared.
  void clear();

  // Clears this block and parses the first top-level entry of the text into it; the
  // cursor's next() reads the following ones.
  Cursor parse(const char* text, int length);
  // One entry into block; advances position. False when the text ended or a "}" that
  // closes the block was consumed.
  static bool parseEntry(TBlockPar& block, const char*& position, const char* end);
  // Entries into block until its closing "}"; the position after it, or null when the
  // text ended first (or nesting went too deep).
  static const char* parseBlock(TBlockPar& block, const char* position, const char* end);
  // The whole text as the entries of block, as parseBlock reads it. False when the text
  // ended inside a nested block or a backquoted value (or nested too deep): a file cut
  // short or damaged, whose last plain value, when the end of the text ended it (half
  // a value, as a file name cut to the name of no file), is then not taken (the entry
  // stays, without a value). A "}" at the top ends the reading early without failing.
  static bool parseWhole(TBlockPar& block, const char* text, const char* end);
  // Whether the text of this thread's last parse (or parseWhole), with the entries its
  // cursor has read so far, ended inside a nested block or a backquoted value.
  static bool endedInside();
  // Whether that end was blocks nested deeper than kMaxNesting.
  static bool nestedTooDeep();
  // What a reader reports of a text that endedInside(): cut short, or nested too deep.
  static const char* damage();

  // ---- reading ----
  bool hasValue() const noexcept { return number_ != kNoValue; }
  const AString& text() const noexcept { return text_; }
  // The value as a number (0 without a value), converted on first use.
  double number() const;

  // The child block of the last entry with that name, or null.
  const TBlockPar* find(std::string_view name) const;
  // The named child, or one shared empty block.
  const TBlockPar& getBlock(std::string_view name) const;
  // The child's value, or def when the child is missing or has no value.
  AString getString(std::string_view name, const AString& def) const;
  double getNumber(std::string_view name, double def) const;
  float getFloat(std::string_view name, float def) const;
  // Truncated toward zero (INT_MIN when out of range).
  int getInt(std::string_view name, int def) const;
  // The value split at commas into at most 2 or 4 numbers, each truncated to 16 bits;
  // components without a part keep def's. A missing child, no value or an empty value
  // gives def.
  Tvec<short, 2> getVec2s(std::string_view name, Tvec<short, 2> def) const;
  std::array<short, 4> getVec4s(std::string_view name, std::array<short, 4> def) const;

  // The child block of the last entry with that name, for changing; null when missing.
  TBlockPar* findMutable(std::string_view name) { return const_cast<TBlockPar*>(find(name)); }
  // Appends an entry with a value (the number converted on first use) and no entries.
  TBlockPar& addEntry(std::string_view name, std::string_view value);

  // Entries in text order.
  const Entry* firstEntry() const noexcept { return first_; }
  int entryCount() const noexcept;

  // Optional blanks and tabs, an optional sign, digits, optionally "." and digits; stops
  // at anything else. No exponent, no hexadecimal, no error: "1.5e3" is 1.5, "true" 0.
  static double parseNumber(std::string_view text);

 private:
  static constexpr double kNoValue = DBL_MAX;
  static constexpr double kNotConverted = -DBL_MAX;
  // A block with fewer entries than this finds a name by walking them; from this many on
  // the first lookup makes a name index, kept up to date from then on. Most blocks of a
  // layout hold a handful of entries, for which the walk is cheaper than keeping the
  // index, and many larger ones are only iterated.
  static constexpr int kIndexFrom = 12;
  enum class Step { More, Closed, Ended };
  struct Arena;

  TBlockPar& append(const char* name, int length);
  // Destroys every entry without handing their storage back.
  void dropEntries() noexcept;
  // A root's chunks go back (every entry in them already destroyed).
  void releaseArena() noexcept;
  static Step entry(TBlockPar& block, const char*& p, const char* end, int depth);
  static const char* block(TBlockPar& b, const char* p, const char* end, int depth);
  static Step childBlock(TBlockPar& child, const char*& p, const char* end, int depth);
  // Indexes every entry; the last of each name wins.
  void buildIndex() const;
  // def and out hold n components.
  void readShorts(std::string_view name, int n, short* out) const;

  AString text_;
  mutable double number_ = kNoValue;
  Entry* first_ = nullptr;
  Entry* last_ = nullptr;
  // Where this tree's entries are made: the root's own (made on its first entry), shared
  // by every block below it.
  Arena* arena_ = nullptr;
  bool borrowsArena_ = false;
  // The index holds every entry (made by the first lookup of a block of kIndexFrom or
  // more entries, like the number, on first use).
  mutable bool indexed_ = false;
  int count_ = 0;
  // Names to the last entry of each name, while indexed_.
  mutable HashMap<AString, TBlockPar*> index_;
};

struct TBlockPar::Entry {
  AString name;
  TBlockPar block;
  Entry* next = nullptr;
};

// Cuts text at each separator from the left into at most maxParts parts (the rest after
// the last part is ignored); parts keep their blanks. Returns the number of parts (at
// least 1).
int SplitText(std::string_view text, char separator, std::string_view* parts, int maxParts);
