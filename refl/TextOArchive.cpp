/*
 * Appends each value to buffer_ through openEntry, which writes the tabs and the name, and then
 * ends the line. writeBlock pushes a Level, lets the body write inside it, then tries to fold
 * everything since the bracket; inner blocks finish first, so an outer one measures text they have
 * already folded or left open. The size of stack_ sets the indent, and its top level counts the
 * tabs that folding will drop. save() needs every block closed.
 */
#include "refl/TextOArchive.h"

#include <cstring>

#include "platform/fs.h"
#include "refl/Assert.h"

namespace refl {

TextOArchive::TextOArchive(int textWidth, const char* header)
    : Archive(OUTPUT | TEXT), buffer_(new MemoryWriter(1024, true)), header_(header),
      textWidth_(textWidth) {
  if (header_) *buffer_ << header_;
  REFL_CHECK("refl::TextOArchive::TextOArchive", stack_.empty());
  // The root level stands for the text outside all blocks: depth is the stack size minus one, so
  // top-level entries get no tabs.
  stack_.push_back(Level{0, 0});
}

TextOArchive::~TextOArchive() = default;

void TextOArchive::writeIndent() {
  int n = int(stack_.size()) - 1;
  if (n <= 0) return;
  stack_.back().indentCount += n;
  for (int i = 0; i < n; ++i) buffer_->write('\t');
}

void TextOArchive::writeName(const char* name) {
  if (name && *name) {
    buffer_->write(name, std::uint32_t(std::strlen(name)));
    buffer_->write(" = ", 3);
  }
}

void TextOArchive::openEntry(const char* name) {
  writeIndent();
  writeName(name);
}

namespace {

// The bytes written escaped: controls, the quote and the backslash.
struct EscapedSet {
  // Controls must be escaped because joinLines drops raw TAB and CR and turns LF into a space;
  // this way folding leaves string values intact.
  bool table[256] = {};
  constexpr EscapedSet() {
    for (int c = 0; c < 0x20; ++c) table[c] = true;
    table[int('"')] = table[int('\\')] = true;
  }
};
constexpr EscapedSet kEscaped;

}  // namespace

// Plain bytes gather into a run written in one call, and an escape first flushes the run before
// it: a, TAB, b goes out as a, \t, b.
void TextOArchive::writeEscaped(const char* data, std::size_t n) {
  static const char kHex[] = "0123456789ABCDEF";
  const char* run = data;
  const char* end = data + n;
  auto flush = [&](const char* upTo) {
    if (upTo > run) buffer_->write(run, std::uint32_t(upTo - run));
  };
  for (const char* p = data; p < end; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (!kEscaped.table[c]) continue;
    char esc[4];
    std::uint32_t len = 2;
    esc[0] = '\\';
    if (c == 0) {
      esc[1] = '0';
    } else if (c == '\t') {
      esc[1] = 't';
    } else if (c == '\n') {
      esc[1] = 'n';
    } else if (c < 0x20) {
      // CR, for example, becomes \x0D. esc has no terminating zero, so len gives its size.
      esc[1] = 'x';
      esc[2] = kHex[c >> 4];
      esc[3] = kHex[c & 15];
      len = 4;
    } else {  // the quote or the backslash
      esc[1] = char(c);
    }
    flush(p);
    buffer_->write(esc, len);
    run = p + 1;
  }
  flush(end);
}

template <class T>
bool TextOArchive::writeNumber(T value, const char* name) {
  openEntry(name);
  *buffer_ << value;
  endLine();
  return true;
}

bool TextOArchive::operator()(char& value, const char* name, const char*) {
  // Going through signed char gives the same number whether plain char is signed or not: byte 0xC8
  // is written as -56.
  return writeNumber(int(static_cast<signed char>(value)), name);
}
bool TextOArchive::operator()(signed char& value, const char* name, const char*) {
  return writeNumber(int(value), name);
}
bool TextOArchive::operator()(unsigned char& value, const char* name, const char*) {
  return writeNumber(int(value), name);
}
bool TextOArchive::operator()(short& value, const char* name, const char*) {
  return writeNumber(int(value), name);
}
bool TextOArchive::operator()(unsigned short& value, const char* name, const char*) {
  return writeNumber(int(value), name);
}
bool TextOArchive::operator()(unsigned long long& value, const char* name, const char*) {
  return writeNumber(value, name);
}
bool TextOArchive::operator()(long long& value, const char* name, const char*) {
  return writeNumber(value, name);
}
bool TextOArchive::operator()(unsigned int& value, const char* name, const char*) {
  return writeNumber(value, name);
}
bool TextOArchive::operator()(int& value, const char* name, const char*) {
  return writeNumber(value, name);
}
bool TextOArchive::operator()(double& value, const char* name, const char*) {
  return writeNumber(value, name);
}
bool TextOArchive::operator()(float& value, const char* name, const char*) {
  return writeNumber(double(value), name);
}

bool TextOArchive::operator()(bool& value, const char* name, const char*) {
  openEntry(name);
  *buffer_ << (value ? "true" : "false");
  endLine();
  return true;
}

bool TextOArchive::operator()(std::string& value, const char* name, const char*) {
  openEntry(name);
  buffer_->write('"');
  writeEscaped(value.data(), value.size());
  buffer_->write('"');
  endLine();
  return true;
}

// A structure or container entry: the bracket, the entries one level deeper, and the
// closing bracket, folded onto one line when the block fits the width.
template <class Body>
void TextOArchive::writeBlock(const char* name, bool container, Body&& body) {
  openEntry(name);
  std::uint32_t p = buffer_->position();
  buffer_->write(container ? "[\r\n" : "{\r\n", 3);
  // Taken before the push, d is the number of levels around the bracket, root included. The new
  // level starts with a negative tab count, which adds the prefix to the measured width: a
  // structure named pos at the root has d 1, e 1 and nameLen 3, so it starts at -(3 + 2 * 2) = -7.
  const int d = int(stack_.size());
  const int e = name && *name ? 1 : 0;
  const int nameLen = e ? int(std::strlen(name)) : 0;
  // The folded line's prefix: the name and its separator, and two columns per enclosing
  // level for structures, one for containers.
  stack_.push_back(Level{p, container ? -(nameLen + d + 2 * e) : -(nameLen + 2 * (d + e))});
  body();
  // Folding reads this level's start and tab count, so it must come before the pop. The indent of
  // an unfolded closing bracket must come after it, to match the opening line's depth and count
  // for the enclosing level.
  bool folded = joinLinesIfPossible();
  stack_.pop_back();
  if (!folded) writeIndent();
  buffer_->write(container ? "]\r\n" : "}\r\n", 3);
}

bool TextOArchive::operator()(const Serializer& ser, const char* name, const char*) {
  writeBlock(name, false, [&] {
    REFL_CHECK("refl::TextOArchive::operator ()", ser);
    ser(*this);
  });
  return true;
}

bool TextOArchive::operator()(ContainerSerializationInterface& ser, const char* name, const char*) {
  writeBlock(name, true, [&] {
    // The loop writes an element before it calls next(), so an empty container must skip it; its
    // bracket pair then folds to [ ] if the width allows.
    if (ser.size() != 0) {
      do {
        ser(*this, "", "");
      } while (ser.next());
    }
  });
  return true;
}

char* joinLines(char* start, char* end) {
  REFL_CHECK("refl::joinLines", start <= end);
  if (start > end) return end;
  char* out = start;
  for (char* p = start; p < end; ++p) {
    char c = *p;
    if (c == '\t' || c == '\r') continue;
    *out++ = c == '\n' ? ' ' : c;
  }
  return out;
}

bool TextOArchive::joinLinesIfPossible() {
  REFL_CHECK("refl::TextOArchive::joinLinesIfPossible", !stack_.empty());
  if (stack_.empty()) return false;
  const Level& level = stack_.back();
  std::uint32_t startPosition = level.startPosition;
  REFL_CHECK("refl::TextOArchive::joinLinesIfPossible", startPosition < buffer_->size());
  std::uint32_t position = buffer_->position();
  if (startPosition > position) return false;
  // For pos holding x = 1 and y = 2, 19 bytes follow from the bracket on and two tabs raise the
  // count from -7 to -5, so the measure is 24 and folds at width 80. Each CR LF counts as two
  // although it becomes one space.
  std::uint32_t measure = std::uint32_t(position - startPosition) - std::uint32_t(level.indentCount);
  if (measure >= std::uint32_t(textWidth_)) return false;
  char* base = buffer_->buffer();
  char* newEnd = joinLines(base + startPosition, base + position);
  std::uint32_t newPosition = std::uint32_t(newEnd - base);
  REFL_CHECK("refl::TextOArchive::joinLinesIfPossible", newPosition <= buffer_->position());
  buffer_->setPosition(newPosition);
  return true;
}

bool TextOArchive::save(const char* fileName) {
  if (!fileName || std::strlen(fileName) == 0) {
    REFL_FAIL("refl::TextOArchive::save", "0 && \"fileName && strlen(fileName) > 0\"");
    return false;
  }
  if (stack_.size() != 1) {
    REFL_FAIL("refl::TextOArchive::save", "0 && \"stack_.size() == 1\"");
    return false;
  }
  if (!buffer_) {
    REFL_FAIL("refl::TextOArchive::save", "0 && \"buffer_\"");
    return false;
  }
  if (buffer_->position() > buffer_->size()) {
    REFL_FAIL("refl::TextOArchive::save", "0 && \"buffer_->position() <= buffer_->size()\"");
    return false;
  }
  // With the root gone, the size check above refuses a second call, even if this write fails.
  stack_.pop_back();
  return plat::writeWholeFile(fileName, buffer_->buffer(), buffer_->position());
}

}  // namespace refl
