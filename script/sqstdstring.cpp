// The string library: format, strip, lstrip, rstrip, split, escape and the regexp class.
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>
#include "script/sqstdlib.h"
#include "script/sqvm.h"

// ------------------------------------------------------------------ format

SQRESULT sqstd_format(HSQUIRRELVM v, SQInteger nformatstringidx, SQInteger* outlen, SQChar** output) {
  // Copies literal units and rebuilds a conversion as a small spec of its own, passed with one
  // argument to sqstd_sformat. For "%05d|%s" with 42 and "ab", the specs are %05d and %s, and the
  // result is 00042|ab.
  const SQChar* fmt;
  if (SQ_FAILED(sq_getstring(v, nformatstringidx, &fmt))) return sq_throwerror(v, u"format string expected");
  SQInteger fmtlen = sq_getsize(v, nformatstringidx);
  SQInteger nparam = nformatstringidx + 1;
  std::u16string out;
  // Enough for the numeric conversions because width and precision are held to two digits: the
  // largest float has 39 digits before the point, so %.99f takes at most 140 units with sign and
  // point.
  SQChar tmp[600];
  for (SQInteger n = 0; n < fmtlen; n++) {
    if (fmt[n] != '%') {
      out.push_back(fmt[n]);
      continue;
    }
    if (n + 1 < fmtlen && fmt[n + 1] == '%') {
      out.push_back('%');
      n++;
      continue;
    }
    std::u16string spec = u"%";
    // Flags come next. Units from 128 up are replaced by 1, which is no flag, since narrowing to
    // char could turn 0x012B into '+'. Zero is ruled out because strchr also finds the terminator.
    n++;
    while (n < fmtlen && std::strchr("-+ #0", (char)(fmt[n] < 128 ? fmt[n] : 1)) && fmt[n] != 0) spec.push_back(fmt[n++]);
    SQInteger w = 0;
    while (n < fmtlen && fmt[n] >= '0' && fmt[n] <= '9') {
      spec.push_back(fmt[n++]);
      if (++w > 2) return sq_throwerror(v, u"width format too long");
    }
    if (n < fmtlen && fmt[n] == '.') {
      spec.push_back(fmt[n++]);
      SQInteger p = 0;
      while (n < fmtlen && fmt[n] >= '0' && fmt[n] <= '9') {
        spec.push_back(fmt[n++]);
        if (++p > 2) return sq_throwerror(v, u"precision format too long");
      }
    }
    // The text ended inside a conversion, as in "%5" or with a lone % at the end.
    if (n >= fmtlen) return sq_throwerror(v, u"invalid format");
    if (nparam > sq_gettop(v)) return sq_throwerror(v, u"not enough parameters for the given format string");
    SQChar conv = fmt[n];
    switch (conv) {
      case 's': {
        const SQChar* s;
        if (SQ_FAILED(sq_getstring(v, nparam, &s))) return sq_throwerror(v, u"string expected for the specified format");
        spec.push_back('s');
        // A string has no fixed bound, so a first call without a buffer measures the text and a
        // second fills a buffer of that length plus the terminator.
        SQInteger need = sqstd_sformat(nullptr, 0, spec.c_str(), s);
        std::vector<SQChar> buf((size_t)need + 1);
        sqstd_sformat(buf.data(), need + 1, spec.c_str(), s);
        out.append(buf.data(), (size_t)need);
        break;
      }
      case 'd': case 'i': case 'o': case 'u': case 'x': case 'X': case 'c': {
        SQInteger i;
        if (SQ_FAILED(sq_getinteger(v, nparam, &i))) return sq_throwerror(v, u"integer expected for the specified format");
        spec.push_back(conv);
        sqstd_sformat(tmp, 600, spec.c_str(), (int)i);
        out += tmp;
        break;
      }
      case 'f': case 'g': case 'G': case 'e': case 'E': {
        SQFloat f;
        if (SQ_FAILED(sq_getfloat(v, nparam, &f))) return sq_throwerror(v, u"float expected for the specified format");
        spec.push_back(conv);
        sqstd_sformat(tmp, 600, spec.c_str(), (double)f);
        out += tmp;
        break;
      }
      default: return sq_throwerror(v, u"invalid format");
    }
    nparam++;
  }
  // out dies on return, so the text moves to a scratch buffer held by the VM's shared state;
  // str_format pushes it at once, before the buffer is used again.
  SQChar* buf = v->_ss->GetScratch((SQInteger)out.size() + 1);
  std::memcpy(buf, out.data(), out.size() * sizeof(SQChar));
  buf[out.size()] = 0;
  *outlen = (SQInteger)out.size();
  *output = buf;
  return SQ_OK;
}

namespace {

SQInteger str_format(HSQUIRRELVM v) {
  SQChar* dest = nullptr;
  SQInteger len = 0;
  if (SQ_FAILED(sqstd_format(v, 2, &len, &dest))) return SQ_ERROR;
  sq_pushstring(v, dest, len);
  return 1;
}

// Wider spaces such as U+3000 do not count, here or in the regexp's \s.
bool IsSpace(SQChar c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

SQInteger StripImpl(HSQUIRRELVM v, bool left, bool right) {
  const SQChar* s;
  sq_getstring(v, 2, &s);
  SQInteger len = sq_getsize(v, 2);
  // The kept text is the half-open range from b to e. Both loops stop when the two meet, so a
  // string of blanks yields an empty one.
  SQInteger b = 0, e = len;
  if (left)
    while (b < e && IsSpace(s[b])) b++;
  if (right)
    while (e > b && IsSpace(s[e - 1])) e--;
  sq_pushstring(v, s + b, e - b);
  return 1;
}
SQInteger str_strip(HSQUIRRELVM v) { return StripImpl(v, true, true); }
SQInteger str_lstrip(HSQUIRRELVM v) { return StripImpl(v, true, false); }
SQInteger str_rstrip(HSQUIRRELVM v) { return StripImpl(v, false, true); }

SQInteger str_split(HSQUIRRELVM v) {
  const SQChar *str, *seps;
  sq_getstring(v, 2, &str);
  sq_getstring(v, 3, &seps);
  SQInteger len = sq_getsize(v, 2), nseps = sq_getsize(v, 3);
  SQBool skipempty = SQFalse;
  if (sq_gettop(v) > 3) sq_getbool(v, 4, &skipempty);
  sq_newarray(v, 0);
  SQInteger start = 0;
  // Runs one step past the end so that the last piece is closed like the others. Units of seps
  // separate singly, not as a word. "a,,b" split at a comma gives "a", "", "b", or "a", "b" with
  // skipempty.
  for (SQInteger i = 0; i <= len; i++) {
    bool issep = false;
    if (i < len)
      for (SQInteger k = 0; k < nseps; k++)
        if (str[i] == seps[k]) issep = true;
    if (i == len || issep) {
      if (!(skipempty && i == start)) {
        sq_pushstring(v, str + start, i - start);
        sq_arrayappend(v, -2);
      }
      start = i + 1;
    }
  }
  return 1;
}

SQInteger str_escape(HSQUIRRELVM v) {
  const SQChar* s;
  sq_getstring(v, 2, &s);
  SQInteger len = sq_getsize(v, 2);
  std::u16string out;
  for (SQInteger i = 0; i < len; i++) {
    SQChar c = s[i];
    const char* esc = nullptr;
    switch (c) {
      case '\t': esc = "\\t"; break;
      case '\a': esc = "\\a"; break;
      case '\b': esc = "\\b"; break;
      case '\n': esc = "\\n"; break;
      case '\r': esc = "\\r"; break;
      case '\v': esc = "\\v"; break;
      case '\f': esc = "\\f"; break;
      case '\\': esc = "\\\\"; break;
      case '"': esc = "\\\""; break;
      case '\'': esc = "\\'"; break;
      case 0: esc = "\\0"; break;
      default: break;
    }
    if (esc) {
      out += sq_ascii(esc);
    } else if (c < 0x20 || c == 0x7F) {
      SQChar buf[16];
      // Control units without a short form get four hex digits: 0x1B becomes \x001b.
      sqstd_sformat(buf, 16, u"\\x%04x", (int)c);
      out += buf;
    } else {
      out.push_back(c);
    }
  }
  sq_pushstring(v, out.data(), (SQInteger)out.size());
  return 1;
}

// ------------------------------------------------------------------ regexp
//
// The pattern language: literals; . (any unit); ^ and $; character classes [a-z] and
// negated [^...]; the class escapes \w \W \s \S \d \D \x \X \c \C \p \P \l \u \a \A and
// \b \B (word boundary); \t \n \r \f \v and escaped specials; groups (...) that capture and
// (?:...) that do not; alternation |; greedy * + ? {n} {n,} {n,m}.

struct RxNode;
using RxSeq = std::vector<RxNode>;

// One pattern element together with its repetition; the defaults mean a literal matched exactly
// once. A group owns alternatives, which are sequences of further nodes, so a pattern becomes a
// tree.
struct RxNode {
  enum Kind { kChar, kAny, kClass, kBol, kEol, kWordB, kNotWordB, kGroup } kind = kChar;
  SQChar ch = 0;
  bool negate = false;
  std::vector<std::pair<SQChar, SQChar>> ranges;  // for kClass
  std::vector<SQChar> classes;                     // class escapes inside kClass (w, s, d, ...)
  int capture = -1;                                // kGroup: capture index or -1
  std::vector<RxSeq> alts;                         // kGroup alternatives
  int min = 1, max = 1;                            // repetition; max -1 = unbounded
};

// Knows ASCII only, so \W accepts an accented letter. \p covers units 33 to 126 that are neither
// letter nor digit, underscore included.
bool ClassEscapeMatch(SQChar cls, SQChar c) {
  auto isalpha = [](SQChar x) { return (x >= 'a' && x <= 'z') || (x >= 'A' && x <= 'Z'); };
  auto isdigit = [](SQChar x) { return x >= '0' && x <= '9'; };
  auto ispunct = [&](SQChar x) { return x > 32 && x < 127 && !isalpha(x) && !isdigit(x); };
  switch (cls) {
    case 'w': return isalpha(c) || isdigit(c) || c == '_';
    case 'W': return !(isalpha(c) || isdigit(c) || c == '_');
    case 's': return IsSpace(c);
    case 'S': return !IsSpace(c);
    case 'd': return isdigit(c);
    case 'D': return !isdigit(c);
    case 'x': return isdigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    case 'X': return !(isdigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'));
    case 'c': return c < 32 || c == 127;
    case 'C': return !(c < 32 || c == 127);
    case 'p': return ispunct(c);
    case 'P': return !ispunct(c);
    case 'l': return c >= 'a' && c <= 'z';
    case 'u': return c >= 'A' && c <= 'Z';
    case 'a': return isalpha(c);
    case 'A': return !isalpha(c);
  }
  return false;
}

// The range test comes before the narrowing to char, which could make a wide unit look like a
// listed letter. L and U are taken out because ClassEscapeMatch has no case for them.
bool IsClassEscape(SQChar c) { return c < 128 && std::strchr("wWsSdDxXcCpPlLuUaA", (char)c) && c != 'L' && c != 'U'; }

SQChar SimpleEscape(SQChar c) {
  switch (c) {
    case 't': return '\t';
    case 'n': return '\n';
    case 'r': return '\r';
    case 'f': return '\f';
    case 'v': return '\v';
    default: return c;
  }
}

// Backtracking matcher: the constructor parses the pattern into a node tree once, and MatchAt
// walks it from one start offset. Parse errors and exhausted limits are thrown as text, which the
// natives turn into script errors. Subject, captures and counters live in the object, so one Regex
// can run just one match at a time.
class Regex {
 public:
  explicit Regex(const std::u16string& pat) : _p(pat) {
    _root.kind = RxNode::kGroup;
    // The whole pattern is group 0, so caps[0] is the full match.
    _root.capture = _ncaptures++;
    ParseAlts(_root);
    // ParseAlts also stops at a ')' without a partner, as in "a)b"; the leftover text is caught
    // here.
    if (_pos != _p.size()) throw std::u16string(u"unexpected character");
  }
  int Captures() const { return _ncaptures; }
  // Tries to match at exactly start; fills caps (begin, end per capture) on success.
  bool MatchAt(const SQChar* s, int len, int start, std::vector<std::pair<int, int>>& caps) {
    _s = s;
    _len = len;
    // Offsets of -1 mark a group that took no part. The step count restarts as well, so its limit
    // holds per start offset, not per search.
    _caps.assign((size_t)_ncaptures, {-1, -1});
    _steps = 0;
    _depth = 0;
    bool ok = MatchNode(_root, start, [&](int) { return true; });
    if (ok) caps = _caps;
    return ok;
  }

 private:
  std::u16string _p;
  size_t _pos = 0;
  int _ncaptures = 0;
  RxNode _root;
  const SQChar* _s = nullptr;
  int _len = 0;
  std::vector<std::pair<int, int>> _caps;
  long _steps = 0;
  int _depth = 0;

  [[noreturn]] void Fail(const char* m) { throw sq_ascii(m); }
  bool More() const { return _pos < _p.size(); }
  SQChar Peek() const { return _p[_pos]; }

  void ParseAlts(RxNode& group) {
    // An alternative may be empty: "a|" gives two sequences, the second matching the empty text.
    group.alts.emplace_back();
    ParseSeq(group.alts.back());
    while (More() && Peek() == '|') {
      _pos++;
      group.alts.emplace_back();
      ParseSeq(group.alts.back());
    }
  }

  void ParseSeq(RxSeq& seq) {
    while (More() && Peek() != '|' && Peek() != ')') {
      RxNode n;
      SQChar c = _p[_pos++];
      switch (c) {
        case '.': n.kind = RxNode::kAny; break;
        case '^': n.kind = RxNode::kBol; break;
        case '$': n.kind = RxNode::kEol; break;
        case '(': {
          n.kind = RxNode::kGroup;
          if (_pos + 1 < _p.size() && Peek() == '?' && _p[_pos + 1] == ':') {
            _pos += 2;
          } else {
            // Numbered before the inside is parsed, so groups count by opening bracket: in
            // "((a)b)" the outer one is 1 and the inner one 2.
            n.capture = _ncaptures++;
          }
          ParseAlts(n);
          if (!More() || Peek() != ')') Fail("expected ')'");
          _pos++;
          break;
        }
        case '[': ParseClass(n); break;
        case '\\': {
          if (!More()) Fail("letter expected");
          SQChar e = _p[_pos++];
          if (e == 'b' || e == 'B') {
            n.kind = e == 'b' ? RxNode::kWordB : RxNode::kNotWordB;
          } else if (IsClassEscape(e)) {
            n.kind = RxNode::kClass;
            n.classes.push_back(e);
          } else {
            n.ch = SimpleEscape(e);
          }
          break;
        }
        // Reached when nothing precedes the quantifier or when one follows another.
        // ParseQuantifier takes just one, so "a**" and the lazy form "a*?" end here.
        case '*': case '+': case '?': case '{': Fail("unexpected quantifier");
        default: n.ch = c; break;
      }
      ParseQuantifier(n);
      seq.push_back(std::move(n));
    }
  }

  void ParseClass(RxNode& n) {
    n.kind = RxNode::kClass;
    if (More() && Peek() == '^') {
      n.negate = true;
      _pos++;
    }
    // Lets a ']' in first place be a member: "[]a]" matches ']' or 'a', while "[]" alone is
    // unfinished.
    bool first = true;
    while (More() && (Peek() != ']' || first)) {
      first = false;
      SQChar c = _p[_pos++];
      if (c == '\\') {
        if (!More()) Fail("unfinished range");
        SQChar e = _p[_pos++];
        if (IsClassEscape(e)) {
          n.classes.push_back(e);
          continue;
        }
        c = SimpleEscape(e);
      }
      // A single unit is stored as a range from itself to itself. A '-' right before the closing
      // ']' is literal, so "[a-]" matches 'a' or '-'.
      SQChar hi = c;
      if (_pos + 1 < _p.size() && Peek() == '-' && _p[_pos + 1] != ']') {
        _pos++;
        hi = _p[_pos++];
        if (hi == '\\') {
          if (!More()) Fail("unfinished range");
          hi = SimpleEscape(_p[_pos++]);
        }
        if (hi < c) Fail("invalid range");
      }
      n.ranges.emplace_back(c, hi);
    }
    if (!More()) Fail("expected ']'");
    _pos++;
  }

  int ParseInt() {
    int v = 0, digits = 0;
    while (More() && Peek() >= '0' && Peek() <= '9') {
      v = v * 10 + (Peek() - '0');
      // Tested after each digit, so v never gets past 655359 and the int cannot overflow.
      if (v > 0xFFFF) Fail("number too large");
      _pos++;
      digits++;
    }
    if (!digits) Fail("number expected");
    return v;
  }

  void ParseQuantifier(RxNode& n) {
    if (!More()) return;
    bool anchor = n.kind == RxNode::kBol || n.kind == RxNode::kEol || n.kind == RxNode::kWordB ||
                  n.kind == RxNode::kNotWordB;
    switch (Peek()) {
      case '*': n.min = 0; n.max = -1; break;
      case '+': n.min = 1; n.max = -1; break;
      case '?': n.min = 0; n.max = 1; break;
      case '{': {
        _pos++;
        n.min = ParseInt();
        n.max = n.min;
        if (More() && Peek() == ',') {
          _pos++;
          // {3} has set min and max to 3 by now; {2,} puts max at -1 for no upper bound, and {2,5}
          // reads 5.
          n.max = (More() && Peek() == '}') ? -1 : ParseInt();
        }
        if (!More() || Peek() != '}') Fail("expected '}'");
        if (n.max != -1 && n.max < n.min) Fail("invalid repetition");
        break;
      }
      default: return;
    }
    if (anchor) Fail("nothing to repeat");
    // Skips the one-letter quantifier or the closing '}', whichever _pos stands on.
    _pos++;
  }

  bool IsWord(int i) const {
    // Offsets outside the text count as non-word, which makes \b hold at offset 0 when the text
    // begins with a word unit.
    if (i < 0 || i >= _len) return false;
    return ClassEscapeMatch('w', _s[i]);
  }

  bool SingleMatch(const RxNode& n, int pos) const {
    // Past the end not even a negated class matches: [^a] still needs a unit to consume.
    if (pos >= _len) return false;
    SQChar c = _s[pos];
    switch (n.kind) {
      case RxNode::kChar: return c == n.ch;
      case RxNode::kAny: return true;
      case RxNode::kClass: {
        bool in = false;
        for (auto& r : n.ranges)
          if (c >= r.first && c <= r.second) in = true;
        for (SQChar cl : n.classes)
          if (ClassEscapeMatch(cl, c)) in = true;
        return in != n.negate;
      }
      default: return false;
    }
  }

  using Cont = std::function<bool(int)>;

  // k stands for the rest of the pattern. An element calls it with the offset it reached, and
  // false sends it back to try another way. "a*ab" on "aab": a* takes 2, the next a fails at b, a*
  // backs off to 1, and the rest matches. The lambdas capture by reference, which holds because
  // they run before the call that made them returns; they must not be stored.
  bool MatchSeq(const RxSeq& seq, size_t idx, int pos, const Cont& k) {
    if (idx == seq.size()) return k(pos);
    return MatchNode(seq[idx], pos, [&](int p) { return MatchSeq(seq, idx + 1, p, k); });
  }

  // One occurrence of n (ignoring its repetition).
  bool MatchOnce(const RxNode& n, int pos, const Cont& k) {
    // Matching recurses once per matched element; both the work and the depth are bounded
    // so a pathological pattern or a long subject is an error, not a hang or a crash.
    if (++_steps > 5000000 || _depth > 2000) throw std::u16string(u"regexp too complex");
    // Undoes the increment on false results and exceptions too, so that branches tried one after
    // another do not add up.
    struct Depth {
      int& d;
      explicit Depth(int& dd) : d(dd) { d++; }
      ~Depth() { d--; }
    } depth(_depth);
    switch (n.kind) {
      case RxNode::kBol: return pos == 0 && k(pos);
      case RxNode::kEol: return pos == _len && k(pos);
      case RxNode::kWordB: return IsWord(pos - 1) != IsWord(pos) && k(pos);
      case RxNode::kNotWordB: return IsWord(pos - 1) == IsWord(pos) && k(pos);
      case RxNode::kGroup: {
        // Alternatives are tried in order, and the first that lets the rest match wins, not the
        // longest: searching "ab" for "a|ab" finds 0 to 1.
        for (auto& alt : n.alts) {
          std::pair<int, int> saved{-1, -1};
          if (n.capture >= 0) saved = _caps[(size_t)n.capture];
          bool ok = MatchSeq(alt, 0, pos, [&](int p) {
            std::pair<int, int> inner{-1, -1};
            if (n.capture >= 0) {
              inner = _caps[(size_t)n.capture];
              // Stored before k runs and put back if k fails, so an abandoned path leaves no
              // capture behind. In a repeated group the last pass stays: "(a|b)+" on "ab" leaves 1
              // to 2.
              _caps[(size_t)n.capture] = {pos, p};
            }
            if (k(p)) return true;
            if (n.capture >= 0) _caps[(size_t)n.capture] = inner;
            return false;
          });
          if (ok) return true;
          if (n.capture >= 0) _caps[(size_t)n.capture] = saved;
        }
        return false;
      }
      default: return SingleMatch(n, pos) && k(pos + 1);
    }
  }

  // Greedy: tries one more occurrence first and settles for the present count when that fails.
  // Only groups come here, since MatchNode handles single units itself and the parser refuses to
  // repeat anchors.
  bool MatchRepeat(const RxNode& n, int count, int pos, const Cont& k) {
    if (n.max == -1 || count < n.max) {
      bool ok = MatchOnce(n, pos, [&](int p) {
        if (p == pos) return false;  // an empty repetition would loop forever
        return MatchRepeat(n, count + 1, p, k);
      });
      if (ok) return true;
    }
    return count >= n.min && k(pos);
  }

  bool MatchNode(const RxNode& n, int pos, const Cont& k) {
    if (n.min == 1 && n.max == 1) return MatchOnce(n, pos, k);
    if (n.kind == RxNode::kChar || n.kind == RxNode::kAny || n.kind == RxNode::kClass) {
      // Single units: count the run, then back off greedily.
      int count = 0;
      while ((n.max == -1 || count < n.max) && SingleMatch(n, pos + count)) count++;
      // Gives back one unit at a time until the rest fits. A run shorter than min skips the loop
      // and fails: a{2,3} on "ab" counts 1.
      for (; count >= n.min; count--) {
        // Repeated single units bypass MatchOnce, so the back-off has to count steps itself.
        if (++_steps > 5000000) throw std::u16string(u"regexp too complex");
        if (k(pos + count)) return true;
      }
      return false;
    }
    return MatchRepeat(n, 0, pos, k);
  }
};

SQInteger rex_release(SQUserPointer p, SQInteger) {
  delete (Regex*)p;
  return 1;
}

Regex* GetRegex(HSQUIRRELVM v) {
  SQUserPointer p = nullptr;
  if (SQ_FAILED(sq_getinstanceup(v, 1, &p, nullptr)) || !p) return nullptr;
  return (Regex*)p;
}

SQInteger rex_constructor(HSQUIRRELVM v) {
  const SQChar* pat;
  sq_getstring(v, 2, &pat);
  try {
    // Parsing comes before the instance gets its pointer, so a bad pattern leaves nothing
    // attached; new frees the memory when the constructor throws.
    Regex* r = new Regex(std::u16string(pat, (size_t)sq_getsize(v, 2)));
    sq_setinstanceup(v, 1, r);
    sq_setreleasehook(v, 1, rex_release);
  } catch (std::u16string& e) {
    return sq_throwerror(v, e.c_str());
  }
  return 0;
}

void PushRange(HSQUIRRELVM v, int b, int e) {
  // The table stays on the stack for the caller. end is one past the last unit.
  sq_newtable(v);
  sq_pushstring(v, u"begin", -1);
  sq_pushinteger(v, b);
  sq_rawset(v, -3);
  sq_pushstring(v, u"end", -1);
  sq_pushinteger(v, e);
  sq_rawset(v, -3);
}

// Finds the first match at or after start. Returns false when none.
bool Search(HSQUIRRELVM v, Regex* r, std::vector<std::pair<int, int>>& caps, bool& failed) {
  failed = false;
  const SQChar* s;
  sq_getstring(v, 2, &s);
  int len = (int)sq_getsize(v, 2);
  SQInteger start = 0;
  if (sq_gettop(v) > 2) sq_getinteger(v, 3, &start);
  if (start < 0 || start > len) return false;
  try {
    // p may equal len so that an empty match at the end is found: "$" in "abc" gives 3 to 3.
    for (int p = (int)start; p <= len; p++)
      if (r->MatchAt(s, len, p, caps)) return true;
  } catch (std::u16string& e) {
    sq_throwerror(v, e.c_str());
    failed = true;
  }
  return false;
}

SQInteger rex_match(HSQUIRRELVM v) {
  Regex* r = GetRegex(v);
  if (!r) return sq_throwerror(v, u"invalid regexp");
  const SQChar* s;
  sq_getstring(v, 2, &s);
  int len = (int)sq_getsize(v, 2);
  std::vector<std::pair<int, int>> caps;
  try {
    // caps is still empty when MatchAt fails, and the && keeps caps[0] from being read then.
    sq_pushbool(v, r->MatchAt(s, len, 0, caps) && caps[0].second == len);
  } catch (std::u16string& e) {
    return sq_throwerror(v, e.c_str());
  }
  return 1;
}

SQInteger rex_search(HSQUIRRELVM v) {
  Regex* r = GetRegex(v);
  if (!r) return sq_throwerror(v, u"invalid regexp");
  std::vector<std::pair<int, int>> caps;
  bool failed;
  if (!Search(v, r, caps, failed)) {
    // Search has already set the error, so it is just passed on; a plain miss returns null.
    if (failed) return SQ_ERROR;
    sq_pushnull(v);
    return 1;
  }
  PushRange(v, caps[0].first, caps[0].second);
  return 1;
}

SQInteger rex_capture(HSQUIRRELVM v) {
  Regex* r = GetRegex(v);
  if (!r) return sq_throwerror(v, u"invalid regexp");
  std::vector<std::pair<int, int>> caps;
  bool failed;
  if (!Search(v, r, caps, failed)) {
    if (failed) return SQ_ERROR;
    sq_pushnull(v);
    return 1;
  }
  sq_newarray(v, 0);
  // Entry 0 is the whole match. "(a)|(b)" on "b" gives 0 to 1, then -1 to -1, then 0 to 1.
  for (auto& c : caps) {
    PushRange(v, c.first, c.second);
    sq_arrayappend(v, -2);
  }
  return 1;
}

SQInteger rex_subexpcount(HSQUIRRELVM v) {
  Regex* r = GetRegex(v);
  if (!r) return sq_throwerror(v, u"invalid regexp");
  // Counts group 0 as well: "(a)(b)" reports 3, and (?:...) adds nothing.
  sq_pushinteger(v, r->Captures());
  return 1;
}

SQInteger rex_typeof(HSQUIRRELVM v) {
  sq_pushstring(v, u"regexp", -1);
  return 1;
}

struct Fn {
  const SQChar* name;
  SQFUNCTION f;
  SQInteger nparams;
  const SQChar* mask;
};

// With -2, search and capture need the subject and take a start offset as an optional third slot.
const Fn kRexMembers[] = {
    {u"constructor", rex_constructor, 2, u".s"}, {u"search", rex_search, -2, u"xsn"},
    {u"match", rex_match, 2, u"xs"},           {u"capture", rex_capture, -2, u"xsn"},
    {u"subexpcount", rex_subexpcount, 1, u"x"}, {u"_typeof", rex_typeof, 1, u"x"},
};

const Fn kStringFuncs[] = {
    {u"format", str_format, -2, u".s"}, {u"strip", str_strip, 2, u".s"}, {u"lstrip", str_lstrip, 2, u".s"},
    {u"rstrip", str_rstrip, 2, u".s"},  {u"split", str_split, -3, u".ssb"}, {u"escape", str_escape, 2, u".s"},
};

// Needs the class or table to fill on top of the stack and leaves it there, so calls can follow
// one another.
void AddFn(HSQUIRRELVM v, const Fn& f) {
  sq_pushstring(v, f.name, -1);
  sq_newclosure(v, f.f, 0);
  sq_setparamscheck(v, f.nparams, f.mask);
  sq_setnativeclosurename(v, -1, f.name);
  sq_newslot(v, -3, SQFalse);
}

}  // namespace

SQRESULT sqstd_register_stringlib(HSQUIRRELVM v) {
  sq_pushstring(v, u"regexp", -1);
  sq_newclass(v, SQFalse);
  for (const Fn& f : kRexMembers) AddFn(v, f);
  // The class is on top with its name beneath, so this binds it into the caller's table, which is
  // then on top for the plain functions.
  sq_newslot(v, -3, SQFalse);
  for (const Fn& f : kStringFuncs) AddFn(v, f);
  return SQ_OK;
}
