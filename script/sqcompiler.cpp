// Lexer and single-pass compiler. Expressions are compiled to registers: locals live in the
// low registers of a frame (this in 0, then parameters, then block locals in declaration
// order) and temporaries are allocated above them in stack order.
#include "script/sqcompiler.h"
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <map>
#include <memory>
#include "script/sqstdlib.h"

namespace {

// Single-character tokens are represented by their own character code, while named tokens start at
// 258 so the two ranges can't collide. Expect relies on this split: a token below 256 can be
// printed as a character in its error message.
enum Token {
  TK_EOF = 0,
  TK_IDENTIFIER = 258, TK_STRING_LITERAL, TK_INTEGER, TK_FLOAT,
  TK_EQ, TK_NE, TK_LE, TK_GE, TK_3WAYSCMP, TK_AND, TK_OR, TK_PLUSPLUS, TK_MINUSMINUS,
  TK_PLUSEQ, TK_MINUSEQ, TK_MULEQ, TK_DIVEQ, TK_MODEQ, TK_SHIFTL, TK_SHIFTR, TK_USHIFTR,
  TK_NEWSLOT, TK_DOUBLE_COLON, TK_VARPARAMS, TK_ATTR_OPEN, TK_ATTR_CLOSE,
  TK_BASE, TK_BREAK, TK_CASE, TK_CATCH, TK_CLASS, TK_CLONE, TK_CONTINUE, TK_CONST,
  TK_DEFAULT, TK_DELETE, TK_ELSE, TK_ENUM, TK_EXTENDS, TK_FOR, TK_FOREACH, TK_FUNCTION,
  TK_IF, TK_IN, TK_LOCAL, TK_NULL, TK_RESUME, TK_RETURN, TK_SWITCH, TK_THIS, TK_THROW,
  TK_TRY, TK_TYPEOF, TK_WHILE, TK_YIELD, TK_INSTANCEOF, TK_TRUE, TK_FALSE, TK_STATIC,
  TK___LINE__, TK___FILE__, TK_DO
};

// Thrown by Lexer::Error and caught in SQCompile, which turns it into a false return. Line and
// column give the position the lexer had read to when the error was raised, which can lie past the
// start of the offending token.
struct CompileError {
  std::u16string msg;
  SQInteger line, column;
};

const struct {
  const char* name;
  int tok;
} kKeywords[] = {
    {"base", TK_BASE}, {"break", TK_BREAK}, {"case", TK_CASE}, {"catch", TK_CATCH},
    {"class", TK_CLASS}, {"clone", TK_CLONE}, {"continue", TK_CONTINUE}, {"const", TK_CONST},
    {"default", TK_DEFAULT}, {"delete", TK_DELETE}, {"else", TK_ELSE}, {"enum", TK_ENUM},
    {"extends", TK_EXTENDS}, {"for", TK_FOR}, {"foreach", TK_FOREACH}, {"function", TK_FUNCTION},
    {"if", TK_IF}, {"in", TK_IN}, {"local", TK_LOCAL}, {"null", TK_NULL}, {"resume", TK_RESUME},
    {"return", TK_RETURN}, {"switch", TK_SWITCH}, {"this", TK_THIS}, {"throw", TK_THROW},
    {"try", TK_TRY}, {"typeof", TK_TYPEOF}, {"while", TK_WHILE}, {"yield", TK_YIELD},
    {"instanceof", TK_INSTANCEOF}, {"true", TK_TRUE}, {"false", TK_FALSE}, {"static", TK_STATIC},
    {"__LINE__", TK___LINE__}, {"__FILE__", TK___FILE__}, {"do", TK_DO},
};

// Holds one character of lookahead in _c and one token of lookahead in _token. Lex overwrites
// _svalue, _nvalue and _fvalue as it goes, so a caller must copy what it needs from them before
// asking for the next token. The constructor reads only the first character; the first token is
// read when Compile calls Next.
class Lexer {
 public:
  Lexer(SQLEXREADFUNC rg, SQUserPointer up) : _rg(rg), _up(up) {
    for (auto& k : kKeywords) _keywords.emplace(sq_ascii(k.name), k.tok);
    Next();
  }
  int Lex();
  int _token = 0;
  bool _prevnewline = false;  // a line break came before the current token
  // _line and _column follow the character in _c, not the current token. _column is reset to 0 at
  // a line break and the following Next makes it 1 for the first character of the line.
  SQInteger _line = 1, _column = 0;
  SQInteger _toklinestart = 1;
  // Emit stamps instructions with this line. By the time code is emitted the parser already holds
  // the next token, which may be on a later line, so the current token's line would be too late.
  SQInteger _lasttokline = 1;  // line of the token consumed last
  std::u16string _svalue;
  SQInteger _nvalue = 0;
  SQFloat _fvalue = 0;
  [[noreturn]] void Error(const std::u16string& msg) { throw CompileError{msg, _line, _column}; }

 private:
  void Next() {
    SQInteger c = _rg(_up);
    // A negative result from the reader is folded into 0, the end marker. Lex returns TK_EOF on 0
    // without advancing, so asking again at the end keeps giving TK_EOF.
    if (c < 0) c = 0;
    _c = (SQChar)c;
    _column++;
  }
  void LexString(SQChar delim, bool verbatim);
  void LexNumber();
  void SkipBlockComment();
  SQChar _c = 0;
  SQLEXREADFUNC _rg;
  SQUserPointer _up;
  std::map<std::u16string, int> _keywords;
};

static bool IsIdStart(SQChar c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
static bool IsDigit(SQChar c) { return c >= '0' && c <= '9'; }
static bool IsHex(SQChar c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Valid only for characters that pass IsHex. Setting bit 0x20 folds upper case to lower: 'F'
// (0x46) becomes 'f' (0x66), and 5 + 10 gives 15.
static int HexVal(SQChar c) { return IsDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }

void Lexer::SkipBlockComment() {
  for (;;) {
    if (_c == 0) Error(u"missing \"*/\" in comment");
    if (_c == '*') {
      Next();
      if (_c == '/') {
        Next();
        return;
      }
      continue;
    }
    if (_c == '\n') {
      _line++;
      _column = 0;
      // A comment that spans lines counts as a line break, and so can end a statement just as a
      // bare newline does.
      _prevnewline = true;
    }
    Next();
  }
}

// Skips blanks and comments, then reads the longest operator that matches. Some spellings are
// therefore taken as one token wherever they occur: "a<-1" reads as a new-slot operator, while "a
// < -1" is a comparison with minus one.
int Lexer::Lex() {
  _lasttokline = _toklinestart;
  _prevnewline = false;
  for (;;) {
    _toklinestart = _line;
    switch (_c) {
      case 0: return _token = TK_EOF;
      case '\n':
        _line++;
        _column = 0;
        _prevnewline = true;
        Next();
        continue;
      case '\t': case '\r': case ' ': case '\f': case '\v': Next(); continue;
      case '#':
        while (_c != '\n' && _c != 0) Next();
        // The newline that ended the comment is still in _c, so the next turn of the loop counts
        // the line and sets _prevnewline. The "//" comment below works the same way.
        continue;
      case '/':
        Next();
        if (_c == '*') {
          Next();
          SkipBlockComment();
          continue;
        }
        if (_c == '/') {
          while (_c != '\n' && _c != 0) Next();
          continue;
        }
        if (_c == '=') { Next(); return _token = TK_DIVEQ; }
        if (_c == '>') { Next(); return _token = TK_ATTR_CLOSE; }
        return _token = '/';
      case '=':
        Next();
        if (_c == '=') { Next(); return _token = TK_EQ; }
        return _token = '=';
      case '<':
        Next();
        if (_c == '=') {
          Next();
          if (_c == '>') { Next(); return _token = TK_3WAYSCMP; }
          return _token = TK_LE;
        }
        if (_c == '-') { Next(); return _token = TK_NEWSLOT; }
        if (_c == '<') { Next(); return _token = TK_SHIFTL; }
        if (_c == '/') { Next(); return _token = TK_ATTR_OPEN; }
        return _token = '<';
      case '>':
        Next();
        if (_c == '=') { Next(); return _token = TK_GE; }
        if (_c == '>') {
          Next();
          if (_c == '>') { Next(); return _token = TK_USHIFTR; }
          return _token = TK_SHIFTR;
        }
        return _token = '>';
      case '!':
        Next();
        if (_c == '=') { Next(); return _token = TK_NE; }
        return _token = '!';
      case '@':
        Next();
        if (_c == '"') {
          LexString('"', true);
          return _token = TK_STRING_LITERAL;
        }
        return _token = '@';
      case '"':
        LexString('"', false);
        return _token = TK_STRING_LITERAL;
      case '\'':
        LexString('\'', false);
        // A character literal must produce exactly one UTF-16 unit and then becomes an ordinary
        // integer, so 'A' is 65. An empty literal, or an escape that expands to a surrogate pair,
        // is rejected here.
        if (_svalue.size() != 1) Error(u"invalid character");
        _nvalue = (SQInteger)_svalue[0];
        return _token = TK_INTEGER;
      case '{': case '}': case '(': case ')': case '[': case ']': case ';': case ',': case '?':
      case '^': case '~': {
        // The character has to be saved first because Next replaces _c.
        int t = _c;
        Next();
        return _token = t;
      }
      case '.':
        Next();
        if (_c != '.') return _token = '.';
        Next();
        if (_c != '.') Error(u"invalid token '..'");
        Next();
        return _token = TK_VARPARAMS;
      case '&':
        Next();
        if (_c == '&') { Next(); return _token = TK_AND; }
        return _token = '&';
      case '|':
        Next();
        if (_c == '|') { Next(); return _token = TK_OR; }
        return _token = '|';
      case ':':
        Next();
        if (_c == ':') { Next(); return _token = TK_DOUBLE_COLON; }
        return _token = ':';
      case '*':
        Next();
        if (_c == '=') { Next(); return _token = TK_MULEQ; }
        return _token = '*';
      case '%':
        Next();
        if (_c == '=') { Next(); return _token = TK_MODEQ; }
        return _token = '%';
      case '-':
        Next();
        if (_c == '=') { Next(); return _token = TK_MINUSEQ; }
        if (_c == '-') { Next(); return _token = TK_MINUSMINUS; }
        return _token = '-';
      case '+':
        Next();
        if (_c == '=') { Next(); return _token = TK_PLUSEQ; }
        if (_c == '+') { Next(); return _token = TK_PLUSPLUS; }
        return _token = '+';
      default:
        if (IsDigit(_c)) {
          LexNumber();
          return _token;
        }
        if (IsIdStart(_c)) {
          _svalue.clear();
          while (IsIdStart(_c) || IsDigit(_c)) {
            _svalue.push_back(_c);
            Next();
          }
          // The whole word is collected before the lookup, so "classes" is an identifier and not
          // the keyword "class" with a tail. The comparison is exact, including case.
          auto it = _keywords.find(_svalue);
          return _token = (it != _keywords.end() ? it->second : TK_IDENTIFIER);
        }
        Error(u"unexpected character");
    }
  }
}

// Entered with _c on the opening delimiter; leaves the decoded text in _svalue and _c just behind
// the closing delimiter. The inner loop copies up to a delimiter, and the outer loop runs again
// only when a verbatim string continues after a doubled quote.
void Lexer::LexString(SQChar delim, bool verbatim) {
  Next();
  _svalue.clear();
  for (;;) {
    while (_c != delim) {
      switch (_c) {
        case 0: Error(u"unfinished string");
        case '\n':
          if (!verbatim) Error(u"newline in a constant");
          _svalue.push_back(_c);
          Next();
          _line++;
          _column = 0;
          break;
        case '\\':
          // Backslash has no special meaning in a verbatim string and is copied as it stands.
          if (verbatim) {
            _svalue.push_back('\\');
            Next();
            break;
          }
          Next();
          switch (_c) {
            case 'x': case 'u': case 'U': {
              // These are upper limits, not fixed widths: reading stops at the first character
              // that is not a hex digit. "\x41g" gives 'A' followed by 'g', but "\x41BC" takes all
              // four digits as one unit.
              int maxdigits = _c == 'x' ? 4 : (_c == 'u' ? 4 : 8);
              Next();
              if (!IsHex(_c)) Error(u"hexadecimal number expected");
              uint32_t v = 0;
              for (int n = 0; n < maxdigits && IsHex(_c); n++) {
                v = v * 16 + (uint32_t)HexVal(_c);
                Next();
              }
              // Code points above 0xFFFF need two UTF-16 units. For 0x1F600, subtracting 0x10000
              // leaves 0xF600; its upper bits 0x3D give 0xD83D and its lower ten bits 0x200 give
              // 0xDE00.
              if (v >= 0x10000 && v <= 0x10FFFF) {
                v -= 0x10000;
                _svalue.push_back((SQChar)(0xD800 + (v >> 10)));
                _svalue.push_back((SQChar)(0xDC00 + (v & 0x3FF)));
              } else {
                _svalue.push_back((SQChar)v);
              }
              // Goes back to the inner while loop and skips the shared Next below. The digit loop
              // has already moved past the escape, so another Next would swallow a character of
              // the string.
              continue;
            }
            case 't': _svalue.push_back('\t'); break;
            case 'a': _svalue.push_back('\a'); break;
            case 'b': _svalue.push_back('\b'); break;
            case 'n': _svalue.push_back('\n'); break;
            case 'r': _svalue.push_back('\r'); break;
            case 'v': _svalue.push_back('\v'); break;
            case 'f': _svalue.push_back('\f'); break;
            case '0': _svalue.push_back('\0'); break;
            case '\\': _svalue.push_back('\\'); break;
            case '"': _svalue.push_back('"'); break;
            case '\'': _svalue.push_back('\''); break;
            default: Error(u"unrecognised escaper char");
          }
          Next();
          break;
        default:
          _svalue.push_back(_c);
          Next();
      }
    }
    Next();
    // The first quote ended the inner loop and has been consumed; a second one directly behind it
    // means the string goes on. @"a""b" yields a"b.
    if (verbatim && _c == '"') {  // "" inside a verbatim string is one quote
      _svalue.push_back('"');
      Next();
      continue;
    }
    break;
  }
}

// Entered with _c on a digit; sets _token itself, together with _nvalue or _fvalue. Integers are
// accumulated in 32 unsigned bits, so values that are too large wrap instead of causing an error:
// 4294967297 gives 1.
void Lexer::LexNumber() {
  std::string text;
  bool isfloat = false;
  if (_c == '0') {
    Next();
    if (_c == 'x' || _c == 'X') {
      Next();
      if (!IsHex(_c)) Error(u"expected hex digits after '0x'");
      uint32_t v = 0;
      while (IsHex(_c)) {
        v = v * 16 + (uint32_t)HexVal(_c);
        Next();
      }
      _nvalue = (SQInteger)v;
      _token = TK_INTEGER;
      return;
    }
    // A zero followed by another digit selects octal: 017 is 15, and 08 is an error. A lone "0"
    // and forms such as "0.5" go on to the decimal path.
    if (IsDigit(_c)) {  // octal
      uint32_t v = 0;
      while (IsDigit(_c)) {
        if (_c > '7') Error(u"invalid octal number");
        v = v * 8 + (uint32_t)(_c - '0');
        Next();
      }
      _nvalue = (SQInteger)v;
      _token = TK_INTEGER;
      return;
    }
    // The leading zero was consumed while looking for a prefix, so it is put back into the text
    // for the conversion below.
    text.push_back('0');
  }
  while (IsDigit(_c)) {
    text.push_back((char)_c);
    Next();
  }
  // A dot behind the digits makes the number a float even when no digit follows, so "5." is 5.0.
  if (_c == '.') {
    isfloat = true;
    text.push_back('.');
    Next();
    while (IsDigit(_c)) {
      text.push_back((char)_c);
      Next();
    }
  }
  if (_c == 'e' || _c == 'E') {
    isfloat = true;
    text.push_back('e');
    Next();
    if (_c == '-' || _c == '+') {
      text.push_back((char)_c);
      Next();
    }
    if (!IsDigit(_c)) Error(u"exponent expected");
    while (IsDigit(_c)) {
      text.push_back((char)_c);
      Next();
    }
  }
  if (isfloat) {
    _fvalue = (SQFloat)std::strtod(text.c_str(), nullptr);
    _token = TK_FLOAT;
  } else {
    uint32_t v = 0;
    // With isfloat false the text holds nothing but digits, which makes the plain subtraction of
    // '0' valid.
    for (char ch : text) v = v * 10u + (uint32_t)(ch - '0');
    _nvalue = (SQInteger)v;
    _token = TK_INTEGER;
  }
}

// ------------------------------------------------------------------ function state

struct LocalVar {
  SQObjectPtr name;
  // Always equals the variable's index in FuncState::locals, since PushLocal hands out NLocals()
  // as the register.
  int reg;
  SQInteger startpc;
  // Set by FindOuter when an inner function refers to this variable. EndLocals emits OP_CLOSE for
  // a scope only if one of its variables has this set.
  bool captured;
};

// Collects the jumps of break and continue statements until their destinations are known. The
// object lives on the C++ stack of the method compiling the loop or switch, and FuncState::loops
// points to it between BeginLoop and EndLoop.
struct LoopTarget {
  std::vector<int> breaks, continues;
  int nlocals;  // locals active when the loop started
  // Traps open when the loop started. BreakContinue compares it with the current count to find how
  // many a jump out of the body must pop.
  int ntraps;
  bool isswitch;
};

// State of one function while its body is compiled. FunctionExp links a new one to the enclosing
// function through parent, and FindOuter walks that chain to resolve captured variables. Registers
// below locals.size() belong to locals, those from there up to top hold live temporaries, and
// those from top on are free.
struct FuncState {
  FuncState* parent = nullptr;
  SQFunctionProto* proto = nullptr;
  SQObjectPtr protoref;
  std::vector<LocalVar> locals;
  int top = 0;
  // Highest value top has reached; it becomes the frame size in FinishFunction.
  int maxstack = 0;
  // Maps a value's type and raw bits to its index in the function's literals, so that a repeated
  // constant is stored once.
  std::map<std::pair<uint32_t, uint64_t>, int> literalmap;
  std::vector<LoopTarget*> loops;
  int ntraps = 0;
  // Position of the last instruction that wrote a fresh temporary, or -1. ToRegExact and CondJump
  // may rewrite that instruction only while it is still the last one emitted. Code sets this to -1
  // wherever the result may not be redirected.
  SQInteger lastdst_pc = -1;
  // Last position to which a forward jump was patched while it was the end of the code. While it
  // equals PC(), control can arrive here without running the previous instruction, so that
  // instruction must not be changed or merged.
  SQInteger jumptarget_pc = -1;
};

// Where a value is before it has been loaded. Loading is put off so that an assignment can still
// see its target, a call can still see the object, and arithmetic can take a constant without
// spending a register. EK_NONE stands for no value and loads as null.
enum EKind { EK_NONE, EK_REG, EK_LOCAL, EK_OUTER, EK_FIELD, EK_FIELDK, EK_INT, EK_CONST };

// The members are filled by position in brace initialisers all over the compiler, so their order
// matters. An EK_CONST value keeps its literal index in key. Temporaries named by reg and key stay
// allocated until the expression is discharged or its registers are freed.
struct Exp {
  EKind k = EK_NONE;
  int reg = 0;   // EK_REG, EK_LOCAL: the register; EK_FIELD(K): the object register
  int key = 0;   // EK_FIELD: key register; EK_FIELDK: literal; EK_OUTER: outer index
  int flags = 0;  // EK_FIELDK lookup flags
  SQInteger ival = 0;
};

// Emit narrows register operands to 8 bits. This cap keeps register numbers at 249 or below, so
// the narrowing never loses part of one.
constexpr int kMaxRegs = 250;

// Parses and emits in one pass, without a syntax tree. Grammar methods are entered with the
// current token inside their construct and leave it on the first token behind. Expression methods
// return an Exp describing where the value is; callers turn it into a register with Discharge,
// ToNextReg or ToRegExact, or into a branch with CondJump. Forward jumps are emitted with an empty
// offset and patched later.
class Compiler {
 public:
  Compiler(SQVM* v, SQLEXREADFUNC rg, SQUserPointer up, const SQChar* source)
      : _vm(v), _lex(rg, up), _source(v->MakeString(source)) {}
  void Compile(SQObjectPtr& out);
  Lexer& Lex() { return _lex; }

 private:
  SQVM* _vm;
  Lexer _lex;
  SQObjectPtr _source;
  FuncState* _fs = nullptr;
  int _depth = 0;
  // Bounds the recursion of the parser so deeply nested source is an error, not a crash.
  struct NestGuard {
    Compiler* c;
    explicit NestGuard(Compiler* cc) : c(cc) {
      // Statement, Expression and Unary each hold a guard, so one pair of parentheses costs two
      // levels. In an expression statement at the top of a script, 148 nested pairs reach depth
      // 299 and compile, while 149 reach 301 and fail.
      if (++c->_depth > 300) c->Error(u"expression or statement nested too deeply");
    }
    ~NestGuard() { c->_depth--; }
  };

  [[noreturn]] void Error(const std::u16string& s) { _lex.Error(s); }
  [[noreturn]] void ErrorExpected(const char* what) { Error(sq_ascii(what) + u" expected"); }
  int Tok() const { return _lex._token; }
  void Next() { _lex.Lex(); }
  void Expect(int tok) {
    if (Tok() != tok) {
      if (tok == TK_IDENTIFIER) Error(u"expected 'IDENTIFIER'");
      if (tok < 256) {
        std::u16string m = u"expected '";
        m.push_back((SQChar)tok);
        m += u"'";
        Error(m);
      }
      Error(u"unexpected token");
    }
    Next();
  }
  SQObjectPtr ExpectId() {
    if (Tok() != TK_IDENTIFIER) Error(u"expected 'IDENTIFIER'");
    // The name must be copied out before Next, which may overwrite _svalue.
    SQObjectPtr s = _vm->MakeString(_lex._svalue);
    Next();
    return s;
  }
  // Asks about the token that is about to be read. A line break in front of it ends the statement,
  // which is why a "return" alone on its line returns no value even if an expression follows on
  // the next line.
  bool IsEndOfStatement() const {
    return _lex._prevnewline || Tok() == TK_EOF || Tok() == '}' || Tok() == ';';
  }
  void OptionalSemicolon() {
    if (Tok() == ';') {
      Next();
      return;
    }
    if (!IsEndOfStatement()) Error(u"end of statement expected (; or lf)");
  }

  // ---- emission
  SQInteger PC() const { return (SQInteger)_fs->proto->_instructions.size(); }
  // Appends to the instruction and line arrays together; they are parallel and must keep the same
  // length. a, b and c are cut to 8 bits, so larger values such as literal indexes and jump
  // offsets travel in arg.
  SQInteger Emit(int op, int a = 0, int b = 0, int c = 0, int32_t arg = 0) {
    _fs->proto->_instructions.push_back(SQInstruction{(uint8_t)op, (uint8_t)a, (uint8_t)b, (uint8_t)c, arg});
    _fs->proto->_lines.push_back(_lex._lasttokline);
    return PC() - 1;
  }
  SQInstruction& At(SQInteger pc) { return _fs->proto->_instructions[(size_t)pc]; }
  // Offsets count from the instruction behind the jump: a jump at 10 to target 15 stores 4. A
  // target at the current end of the code is also recorded, to stop later rewriting of the
  // instruction before it.
  void PatchTo(SQInteger pc, SQInteger target) {
    At(pc).arg = (int32_t)(target - (pc + 1));
    if (target == PC()) _fs->jumptarget_pc = target;
  }
  void PatchHere(SQInteger pc) { PatchTo(pc, PC()); }
  // Emits a jump to a position already known. PC() is still the jump's own position here, so from
  // 20 back to 5 the offset is 5 - 21 = -16.
  void EmitJumpTo(SQInteger target) { Emit(OP_JMP, 0, 0, 0, (int32_t)(target - (PC() + 1))); }

  int NLocals() const { return (int)_fs->locals.size(); }
  // Depends on the number of locals at the moment of the call: once PushLocal has named a
  // register, the same number stops being a temporary.
  bool IsTemp(int r) const { return r >= NLocals(); }
  int AllocReg() {
    int r = _fs->top++;
    if (_fs->top > kMaxRegs) Error(u"too many locals or temporaries in one function");
    if (_fs->top > _fs->maxstack) _fs->maxstack = _fs->top;
    return r;
  }
  // Does nothing for locals. Temporaries must be released in reverse order of allocation, and a
  // violation is reported as an internal error. Freeing emits no code: the value stays in the
  // register and may still be an operand of the very next instruction.
  void FreeReg(int r) {
    if (IsTemp(r)) {
      if (r != _fs->top - 1) Error(u"internal compiler error (register order)");
      _fs->top--;
    }
  }
  // Releases the higher register first, so callers need not know in which order the two were
  // allocated.
  void FreeRegs(int a, int b) {
    if (a > b) {
      FreeReg(a);
      FreeReg(b);
    } else {
      FreeReg(b);
      FreeReg(a);
    }
  }
  // Emits an instruction with a newly allocated destination and remembers it as a candidate for
  // rewriting. Operands are usually freed just before, so the result reuses their space: with
  // operands in 5 and 6, an addition becomes "5 = 5 + 6".
  int EmitDst(int op, int b, int c, int32_t arg) {
    int dst = AllocReg();
    _fs->lastdst_pc = Emit(op, dst, b, c, arg);
    return dst;
  }
  // Returns the index of a constant, adding it on first use. The type is part of the key, which
  // keeps 1 and 1.0 apart even if their bits agreed. Strings are keyed by pointer and share an
  // entry when they are the same string object.
  int Literal(const SQObjectPtr& o) {
    std::pair<uint32_t, uint64_t> key{o._type, o._type == OT_FLOAT || o._type == OT_INTEGER || o._type == OT_BOOL
                                                   ? (uint64_t)(uint32_t)o._unVal.nInteger
                                                   : (uint64_t)(uintptr_t)o._unVal.pUserPointer};
    auto it = _fs->literalmap.find(key);
    if (it != _fs->literalmap.end()) return it->second;
    int idx = (int)_fs->proto->_literals.size();
    _fs->proto->_literals.push_back(o);
    _fs->literalmap.emplace(key, idx);
    return idx;
  }
  int StringLiteral(const std::u16string& s) { return Literal(_vm->MakeString(s)); }

  // ---- locals and scopes
  int PushLocal(const SQObjectPtr& name) {
    int reg = NLocals();
    if (_fs->top < reg + 1) {
      _fs->top = reg + 1;
      if (_fs->top > kMaxRegs) Error(u"too many locals or temporaries in one function");
      if (_fs->top > _fs->maxstack) _fs->maxstack = _fs->top;
    }
    _fs->locals.push_back(LocalVar{name, reg, PC(), false});
    return reg;
  }
  // Ends the scopes above the first nlocals variables, records their debug ranges and releases
  // every temporary. OP_CLOSE is needed only if a closure captured one of them, and names the
  // first register that goes out of scope.
  void EndLocals(int nlocals, bool emitclose) {
    bool captured = false;
    while (NLocals() > nlocals) {
      LocalVar& lv = _fs->locals.back();
      captured |= lv.captured;
      _fs->proto->_localvarinfos.push_back(SQLocalVarInfo{lv.name, lv.startpc, PC() - 1, lv.reg});
      _fs->locals.pop_back();
    }
    if (captured && emitclose) Emit(OP_CLOSE, nlocals);
    _fs->top = NLocals();
  }
  // Searches from the newest variable back, so an inner declaration hides an outer one of the same
  // name. Names are compared by pointer, which requires equal names to be the same string object.
  int FindLocal(FuncState* fs, SQString* name) {
    for (int i = (int)fs->locals.size() - 1; i >= 0; i--)
      if (_string(fs->locals[(size_t)i].name) == name) return i;
    return -1;
  }
  // Finds a variable of an enclosing function and returns its index among this function's outer
  // values, or -1. If x is a local of f and is used in h, which is nested in g, then g first gets
  // an entry for the register in f, and h gets one for the index in g. Each function in between
  // thus carries the variable along, and x is marked as captured.
  int FindOuter(FuncState* fs, SQString* name) {
    auto& ov = fs->proto->_outervalues;
    for (size_t i = 0; i < ov.size(); i++)
      if (_string(ov[i].name) == name) return (int)i;
    if (!fs->parent) return -1;
    int l = FindLocal(fs->parent, name);
    if (l >= 0) {
      fs->parent->locals[(size_t)l].captured = true;
      ov.push_back(SQOuterVarInfo{SQObjectPtr(name), true, fs->parent->locals[(size_t)l].reg});
      return (int)ov.size() - 1;
    }
    int o = FindOuter(fs->parent, name);
    if (o < 0) return -1;
    ov.push_back(SQOuterVarInfo{SQObjectPtr(name), false, o});
    return (int)ov.size() - 1;
  }

  // ---- expression values
  int Discharge(Exp& e);
  // Puts the value in the topmost temporary and copies a local if need be. Calls, default
  // parameters and new locals depend on this because they expect their values in successive
  // registers.
  int ToNextReg(Exp& e) {
    int r = Discharge(e);
    if (IsTemp(r) && r == _fs->top - 1) return r;
    int dst = EmitDst(OP_MOVE, r, 0, 0);
    e.k = EK_REG;
    e.reg = dst;
    return dst;
  }
  void ToRegExact(Exp& e, int target);
  void FreeExp(const Exp& e) {
    switch (e.k) {
      case EK_REG: FreeReg(e.reg); break;
      case EK_FIELD: FreeRegs(e.reg, e.key); break;
      case EK_FIELDK: FreeReg(e.reg); break;
      default: break;
    }
  }
  SQInteger CondJump(Exp& e, bool whentrue = false);  // returns the jump to patch
  struct Block {
    std::vector<SQInstruction> ins;
    std::vector<SQInteger> lines;
  };
  // Takes the code from pc to the end out of the function so that Append can put it back further
  // on. Jump offsets are relative, so jumps that stay within the block remain right after the
  // move. Jumps leading out of it must be patched after Append.
  Block CutFrom(SQInteger pc) {
    Block b;
    b.ins.assign(_fs->proto->_instructions.begin() + pc, _fs->proto->_instructions.end());
    b.lines.assign(_fs->proto->_lines.begin() + pc, _fs->proto->_lines.end());
    _fs->proto->_instructions.resize((size_t)pc);
    _fs->proto->_lines.resize((size_t)pc);
    _fs->lastdst_pc = -1;
    return b;
  }
  SQInteger Append(const Block& b) {  // returns where the block now starts
    SQInteger at = PC();
    _fs->proto->_instructions.insert(_fs->proto->_instructions.end(), b.ins.begin(), b.ins.end());
    _fs->proto->_lines.insert(_fs->proto->_lines.end(), b.lines.begin(), b.lines.end());
    _fs->lastdst_pc = -1;
    return at;
  }

  // ---- grammar
  void Statements(int endtok);
  void Statement();
  void BlockStatement() {
    Expect('{');
    int nl = NLocals();
    while (Tok() != '}' && Tok() != TK_EOF) Statement();
    Expect('}');
    EndLocals(nl, true);
  }
  void ScopedStatement() {
    int nl = NLocals();
    Statement();
    EndLocals(nl, true);
  }
  Exp Expression(bool discard = false);
  Exp LogicalOr();
  Exp LogicalAnd();
  Exp BinaryLevel(int level);
  Exp Unary();
  Exp PostfixExp();
  Exp Factor();
  Exp ResolveName(const SQObjectPtr& name);
  void ValueOf(Exp& e) { Discharge(e); }
  Exp BinOp(int op, Exp& l, Exp& r);
  Exp Assignment(Exp& e, bool discard);
  // dst = lhs op v, taking a constant v straight from the literals.
  void ArithInto(int op, int dst, int lhs, Exp& v) {
    // SQ_NO_REG in c tells the instruction that its right operand is the literal whose index is in
    // arg.
    if (v.k == EK_INT || v.k == EK_CONST) {
      Emit(op, dst, lhs, SQ_NO_REG, v.k == EK_INT ? Literal(SQObjectPtr(v.ival)) : v.key);
      return;
    }
    int r = Discharge(v);
    Emit(op, dst, lhs, r);
    FreeReg(r);
  }
  Exp Increment(Exp& e, int delta, bool postfix);
  Exp Call(Exp& callee);
  Exp FunctionExp(const SQObjectPtr& name, bool lambda);
  Exp ClassExp();
  Exp TableLiteral(int endtok = '}');
  Exp ArrayLiteral();
  SQObjectPtr ConstantValue();
  void LocalStatement(bool needsemicolon = true);
  void FunctionStatement();
  void ClassStatement();
  void IfStatement();
  void WhileStatement();
  void DoWhileStatement();
  void ForStatement();
  void ForEachStatement();
  void SwitchStatement();
  void TryStatement();
  void ReturnStatement();
  void BreakContinue(bool isbreak);
  void ConstStatement();
  void EnumStatement();
  // The loop's hidden variables must be pushed before this call: break and continue close only
  // registers from nlocals up, and the loop itself still needs those below.
  void BeginLoop(LoopTarget& lt, bool isswitch) {
    lt.nlocals = NLocals();
    lt.ntraps = _fs->ntraps;
    lt.isswitch = isswitch;
    _fs->loops.push_back(&lt);
  }
  // Breaks are patched to the current end of the code, so this has to come after the last
  // instruction of the loop.
  void EndLoop(LoopTarget& lt, SQInteger continuetarget) {
    _fs->loops.pop_back();
    for (int pc : lt.continues) PatchTo(pc, continuetarget);
    for (int pc : lt.breaks) PatchHere(pc);
  }
  void FinishFunction(FuncState* fs);
};

// Makes sure the value is in a register and returns its number, rewriting e to match. A local is
// returned in place, not copied, so a caller that intends to overwrite the register must make its
// own copy first.
int Compiler::Discharge(Exp& e) {
  switch (e.k) {
    case EK_LOCAL:
    case EK_REG: return e.reg;
    case EK_INT: {
      int dst = EmitDst(OP_LOADINT, 0, 0, (int32_t)e.ival);
      e = Exp{EK_REG, dst};
      return dst;
    }
    case EK_CONST: {
      int dst = EmitDst(OP_LOAD, 0, 0, e.key);
      e = Exp{EK_REG, dst};
      return dst;
    }
    case EK_OUTER: {
      int dst = EmitDst(OP_GETOUTER, 0, 0, e.key);
      e = Exp{EK_REG, dst};
      return dst;
    }
    case EK_FIELD: {
      // The operands are freed before the result is allocated, so the result can take the lower of
      // their registers. The values are still there when OP_GET reads them.
      FreeRegs(e.reg, e.key);
      int dst = EmitDst(OP_GET, e.reg, e.key, 0);
      e = Exp{EK_REG, dst};
      return dst;
    }
    case EK_FIELDK: {
      FreeReg(e.reg);
      // Only the root lookup flag concerns a plain read; the flag set by base is used by Call.
      int dst = EmitDst(OP_GETK, e.reg, e.flags & SQ_LOOKUP_ROOT, e.key);
      e = Exp{EK_REG, dst};
      return dst;
    }
    case EK_NONE: {
      int dst = EmitDst(OP_LOADNULLS, 1, 0, 0);
      e = Exp{EK_REG, dst};
      return dst;
    }
  }
  return 0;
}

// Brings the value into a given register. If the last instruction has just produced it in the top
// temporary, its destination is changed instead of adding a move: for "x = a + b" with x in 3, "5
// = 1 + 2" becomes "3 = 1 + 2". This is refused when a jump lands here, because the other path
// would still leave its result in the old register.
void Compiler::ToRegExact(Exp& e, int target) {
  int r = Discharge(e);
  if (r == target) return;
  if (IsTemp(r) && r == _fs->top - 1 && _fs->lastdst_pc == PC() - 1 && _fs->jumptarget_pc != PC() &&
      At(PC() - 1).a == r) {
    At(PC() - 1).a = (uint8_t)target;
    FreeReg(r);
    return;
  }
  Emit(OP_MOVE, target, r);
  FreeReg(r);
}

// Emits a branch on the value, frees its register and returns the position to patch. It jumps when
// the value is false, or when it is true if whentrue is set. The OP_J forms of the comparisons
// jump when the comparison fails, and the OP_JT forms when it holds.
SQInteger Compiler::CondJump(Exp& e, bool whentrue) {
  if (e.k == EK_REG && IsTemp(e.reg) && e.reg == _fs->top - 1 && _fs->lastdst_pc == PC() - 1 &&
      _fs->jumptarget_pc != PC()) {
    SQInstruction& ins = At(PC() - 1);
    if (ins.a == e.reg) {
      int fused = -1;
      switch (ins.op) {
        case OP_LT: fused = whentrue ? OP_JTLT : OP_JLT; break;
        case OP_LE: fused = whentrue ? OP_JTLE : OP_JLE; break;
        case OP_GT: fused = whentrue ? OP_JTGT : OP_JGT; break;
        case OP_GE: fused = whentrue ? OP_JTGE : OP_JGE; break;
        case OP_EQ: fused = whentrue ? OP_JTEQ : OP_JEQ; break;
        case OP_NE: fused = whentrue ? OP_JTNE : OP_JNE; break;
        default: break;
      }
      // After merging, arg is needed for the jump offset, so the literal index moves to the 8-bit
      // field a. Index 255 still fits; from 256 on the comparison and the jump stay separate.
      if (fused >= 0 && ins.c == SQ_NO_REG && ins.arg > 255) fused = -1;  // literal index must fit in a
      if (fused >= 0) {
        ins.op = (uint8_t)fused;
        ins.a = ins.c == SQ_NO_REG ? (uint8_t)ins.arg : 0;
        FreeReg(e.reg);
        _fs->lastdst_pc = -1;
        return PC() - 1;
      }
      if (ins.op == OP_NOT) {
        // Drops the negation and branches the opposite way on its operand: "if (!x)" becomes one
        // jump that skips the body when x is true.
        int src = ins.b;
        _fs->proto->_instructions.pop_back();
        _fs->proto->_lines.pop_back();
        FreeReg(e.reg);
        _fs->lastdst_pc = -1;
        return Emit(whentrue ? OP_JZ : OP_JNZ, src);
      }
    }
  }
  int r = Discharge(e);
  FreeReg(r);
  _fs->lastdst_pc = -1;
  return Emit(whentrue ? OP_JNZ : OP_JZ, r);
}

// ------------------------------------------------------------------ expressions

Exp Compiler::Expression(bool discard) {
  NestGuard guard(this);
  Exp e = LogicalOr();
  if (discard && e.k == EK_REG && Tok() != '?' && e.reg == _fs->top - 1 && PC() >= 2 &&
      At(PC() - 1).op == OP_INCL && At(PC() - 2).op == OP_MOVE && At(PC() - 2).a == e.reg &&
      At(PC() - 2).b == At(PC() - 1).a && _fs->jumptarget_pc != PC()) {
    // "i++" as a statement: the copy of the old value is not needed.
    SQInstruction inc = At(PC() - 1);
    _fs->proto->_instructions.pop_back();
    _fs->proto->_lines.pop_back();
    At(PC() - 1) = inc;
    FreeReg(e.reg);
    return Exp{};
  }
  if (Tok() == '?') {
    Next();
    // The condition gives up its register before dst is allocated, so the result usually takes the
    // same place. Both branches then write to dst.
    SQInteger jz = CondJump(e);
    int dst = AllocReg();
    Exp a = Expression();
    ToRegExact(a, dst);
    SQInteger jmp = Emit(OP_JMP);
    PatchHere(jz);
    Expect(':');
    Exp b = Expression();
    ToRegExact(b, dst);
    PatchHere(jmp);
    // dst was written on two paths. Redirecting the last write alone would leave the first branch
    // storing its result in the wrong place.
    _fs->lastdst_pc = -1;
    return Exp{EK_REG, dst};
  }
  switch (Tok()) {
    case '=': case TK_NEWSLOT: case TK_PLUSEQ: case TK_MINUSEQ: case TK_MULEQ: case TK_DIVEQ:
    case TK_MODEQ:
      // e has not been discharged yet, so the assignment still knows the variable, or the object
      // and key, to store to.
      return Assignment(e, discard);
    default: return e;
  }
}

static int ArithOpFor(int tok) {
  switch (tok) {
    case TK_PLUSEQ: return OP_ADD;
    case TK_MINUSEQ: return OP_SUB;
    case TK_MULEQ: return OP_MUL;
    case TK_DIVEQ: return OP_DIV;
    case TK_MODEQ: return OP_MOD;
  }
  return OP_ADD;
}

Exp Compiler::Assignment(Exp& e, bool discard) {
  int op = Tok();
  Next();
  if (op == TK_NEWSLOT) {
    // Only a field can be created with this operator; a local or captured variable already has its
    // place.
    if (e.k != EK_FIELD && e.k != EK_FIELDK) Error(u"can't 'create' a local slot");
    Exp v = Expression();
    int vr = Discharge(v);
    // The lowest temporary held by the target. The result is moved down into it so that everything
    // above can be released. For "y = t.a.b = x + 1" with t.a in 5 and the sum in 6, the store is
    // followed by a move from 6 to 5, and top becomes 6.
    int lowest = e.k == EK_FIELD ? (IsTemp(e.reg) ? e.reg : e.key) : e.reg;
    if (e.k == EK_FIELD) {
      Emit(OP_NEWSLOT, e.reg, e.key, vr);
    } else {
      // OP_NEWSLOT takes its key from a register, unlike OP_SETK, so the literal has to be loaded
      // first.
      int kr = EmitDst(OP_LOAD, 0, 0, e.key);
      Emit(OP_NEWSLOT, e.reg, kr, vr);
      FreeReg(kr);
    }
    _fs->lastdst_pc = -1;
    if (discard) {
      _fs->top = NLocals();
      return Exp{};
    }
    if (!IsTemp(vr)) {
      if (IsTemp(lowest)) _fs->top = lowest;
      return Exp{EK_LOCAL, vr};
    }
    if (IsTemp(lowest) && lowest < vr) {
      Emit(OP_MOVE, lowest, vr);
      _fs->top = lowest + 1;
      return Exp{EK_REG, lowest};
    }
    return Exp{EK_REG, vr};
  }
  switch (e.k) {
    case EK_LOCAL: {
      Exp v = Expression();
      if (op == '=')
        ToRegExact(v, e.reg);
      else
        ArithInto(ArithOpFor(op), e.reg, e.reg, v);
      // The last instruction may now write directly to the variable. Clearing this keeps later
      // code from redirecting that write elsewhere.
      _fs->lastdst_pc = -1;
      return e;
    }
    case EK_OUTER: {
      if (op != '=') {
        // The old value is read before the right side is evaluated, and the same temporary then
        // holds the new value and the result of the expression.
        int t = EmitDst(OP_GETOUTER, 0, 0, e.key);
        Exp v = Expression();
        ArithInto(ArithOpFor(op), t, t, v);
        Emit(OP_SETOUTER, t, 0, 0, e.key);
        _fs->lastdst_pc = -1;
        return Exp{EK_REG, t};
      }
      Exp v = Expression();
      int vr = Discharge(v);
      Emit(OP_SETOUTER, vr, 0, 0, e.key);
      _fs->lastdst_pc = -1;
      return IsTemp(vr) ? Exp{EK_REG, vr} : Exp{EK_LOCAL, vr};
    }
    case EK_FIELD:
    case EK_FIELDK: {
      int lowest = e.k == EK_FIELD ? (IsTemp(e.reg) ? e.reg : e.key) : e.reg;
      int vr;
      if (op == '=') {
        Exp v = Expression();
        vr = Discharge(v);
      } else {
        // The object and key registers are used for both the read and the write, so in "a[f()] +=
        // 1" f is called once.
        int t = AllocReg();
        if (e.k == EK_FIELD)
          Emit(OP_GET, t, e.reg, e.key);
        else
          Emit(OP_GETK, t, e.reg, e.flags & SQ_LOOKUP_ROOT, e.key);
        Exp v = Expression();
        ArithInto(ArithOpFor(op), t, t, v);
        vr = t;
      }
      if (e.k == EK_FIELD)
        Emit(OP_SET, e.reg, e.key, vr);
      else
        Emit(OP_SETK, e.reg, vr, e.flags & SQ_LOOKUP_ROOT, e.key);
      _fs->lastdst_pc = -1;
      if (discard) {
        _fs->top = NLocals();
        return Exp{};
      }
      if (!IsTemp(vr)) {
        if (IsTemp(lowest)) _fs->top = lowest;
        return Exp{EK_LOCAL, vr};
      }
      if (IsTemp(lowest) && lowest < vr) {
        Emit(OP_MOVE, lowest, vr);
        _fs->top = lowest + 1;
        return Exp{EK_REG, lowest};
      }
      return Exp{EK_REG, vr};
    }
    default: Error(u"can't assign expression");
  }
}

Exp Compiler::LogicalOr() {
  Exp e = LogicalAnd();
  while (Tok() == TK_OR) {
    Next();
    int l = Discharge(e);
    int dst = l;
    // The result is the operand itself, not a boolean, and dst is overwritten when the right side
    // is evaluated. A local must be copied first: with x in 1 and y in 2, "x || y" becomes "move
    // 5, 1", "jump if 5 is true", "move 5, 2", and x keeps its value.
    if (!IsTemp(l)) dst = EmitDst(OP_MOVE, l, 0, 0);
    SQInteger j = Emit(OP_JNZ, dst);
    Exp r = LogicalAnd();
    ToRegExact(r, dst);
    PatchHere(j);
    // The value in dst may come from either operand, so the instruction that stored the right one
    // must not be redirected on its own.
    _fs->lastdst_pc = -1;
    e = Exp{EK_REG, dst};
  }
  return e;
}

Exp Compiler::LogicalAnd() {
  Exp e = BinaryLevel(0);
  while (Tok() == TK_AND) {
    Next();
    int l = Discharge(e);
    int dst = l;
    // Mirrors LogicalOr with the opposite test: a false left operand is kept as the result and the
    // right side is skipped.
    if (!IsTemp(l)) dst = EmitDst(OP_MOVE, l, 0, 0);
    SQInteger j = Emit(OP_JZ, dst);
    Exp r = BinaryLevel(0);
    ToRegExact(r, dst);
    PatchHere(j);
    _fs->lastdst_pc = -1;
    e = Exp{EK_REG, dst};
  }
  return e;
}

// Binary levels, loosest first: | ^ & (== != <=>) (< <= > >= in instanceof) (<< >> >>>)
// (+ -) (* / %).
static int BinaryOpOf(int level, int tok) {
  switch (level) {
    case 0: return tok == '|' ? OP_BITOR : -1;
    case 1: return tok == '^' ? OP_BITXOR : -1;
    case 2: return tok == '&' ? OP_BITAND : -1;
    case 3:
      return tok == TK_EQ ? OP_EQ : tok == TK_NE ? OP_NE : tok == TK_3WAYSCMP ? OP_CMP3 : -1;
    case 4:
      switch (tok) {
        case '<': return OP_LT;
        case TK_LE: return OP_LE;
        case '>': return OP_GT;
        case TK_GE: return OP_GE;
        case TK_IN: return OP_IN;
        case TK_INSTANCEOF: return OP_INSTANCEOF;
      }
      return -1;
    case 5:
      return tok == TK_SHIFTL ? OP_SHL : tok == TK_SHIFTR ? OP_SHR : tok == TK_USHIFTR ? OP_USHR : -1;
    case 6: return tok == '+' ? OP_ADD : tok == '-' ? OP_SUB : -1;
    case 7: return tok == '*' ? OP_MUL : tok == '/' ? OP_DIV : tok == '%' ? OP_MOD : -1;
  }
  return -1;
}

// Each level parses operands of the next tighter level and loops over its own operators, which
// makes them group to the left: "10 - 4 - 3" is (10 - 4) - 3. Level 8 is past the table and hands
// over to Unary.
Exp Compiler::BinaryLevel(int level) {
  if (level > 7) return Unary();
  Exp e = BinaryLevel(level + 1);
  for (;;) {
    int op = BinaryOpOf(level, Tok());
    if (op < 0) return e;
    Next();
    // Code for the left operand must come before code for the right one, to keep both the order of
    // evaluation and the stack order of temporaries. BinOp also relies on it when it reads l.reg
    // directly.
    Discharge(e);
    Exp r = BinaryLevel(level + 1);
    e = BinOp(op, e, r);
  }
}

// Expects l to be in a register already; r may still be a constant. The operand registers are
// freed before the result is allocated, so a chain of operators doesn't use up more and more of
// them.
Exp Compiler::BinOp(int op, Exp& l, Exp& r) {
  int lr = l.reg;
  // Adding or subtracting a small constant becomes one instruction with the number in it, so "x -
  // 5" adds -5. INT32_MIN is left out because its negation doesn't fit in 32 bits.
  if ((op == OP_ADD || op == OP_SUB) && r.k == EK_INT && r.ival != INT32_MIN) {
    FreeReg(lr);
    int dst = EmitDst(OP_ADDI, lr, 0, (int32_t)(op == OP_ADD ? r.ival : -r.ival));
    return Exp{EK_REG, dst};
  }
  if ((r.k == EK_INT || r.k == EK_CONST) && op != OP_IN && op != OP_INSTANCEOF) {
    // The right operand comes straight from the literals: c = SQ_NO_REG, arg = literal.
    int lit = r.k == EK_INT ? Literal(SQObjectPtr(r.ival)) : r.key;
    FreeReg(lr);
    return Exp{EK_REG, EmitDst(op, lr, SQ_NO_REG, lit)};
  }
  int rr = Discharge(r);
  FreeRegs(lr, rr);
  return Exp{EK_REG, EmitDst(op, lr, rr, 0)};
}

// Updates the target and returns the old value for the postfix form and the new one for the prefix
// form. The target has to be a variable or a field still in its unloaded form; any other value is
// rejected.
Exp Compiler::Increment(Exp& e, int delta, bool postfix) {
  switch (e.k) {
    case EK_LOCAL:
      if (postfix) {
        // Expression looks for exactly this pair, a move followed by OP_INCL, and drops the move
        // when the old value is not used.
        int dst = EmitDst(OP_MOVE, e.reg, 0, 0);
        Emit(OP_INCL, e.reg, 0, 0, delta);
        _fs->lastdst_pc = -1;
        return Exp{EK_REG, dst};
      }
      Emit(OP_INCL, e.reg, 0, 0, delta);
      return e;
    case EK_OUTER: {
      int t = EmitDst(OP_GETOUTER, 0, 0, e.key);
      int n = EmitDst(OP_ADDI, t, 0, delta);
      Emit(OP_SETOUTER, n, 0, 0, e.key);
      if (postfix) {
        FreeReg(n);
        _fs->lastdst_pc = -1;
        return Exp{EK_REG, t};
      }
      // The new value lies above the old one, and only the top register can be freed, so it is
      // copied down before n is released.
      Emit(OP_MOVE, t, n);
      FreeReg(n);
      _fs->lastdst_pc = -1;
      return Exp{EK_REG, t};
    }
    case EK_FIELD:
    case EK_FIELDK: {
      int lowest = e.k == EK_FIELD ? (IsTemp(e.reg) ? e.reg : e.key) : e.reg;
      int t = AllocReg();
      if (e.k == EK_FIELD)
        Emit(OP_GET, t, e.reg, e.key);
      else
        Emit(OP_GETK, t, e.reg, e.flags & SQ_LOOKUP_ROOT, e.key);
      int n = AllocReg();
      Emit(OP_ADDI, n, t, 0, delta);
      if (e.k == EK_FIELD)
        Emit(OP_SET, e.reg, e.key, n);
      else
        Emit(OP_SETK, e.reg, n, e.flags & SQ_LOOKUP_ROOT, e.key);
      int res = postfix ? t : n;
      _fs->lastdst_pc = -1;
      // If the object or key held a temporary, the result goes into the lowest one. Otherwise both
      // are locals and t, the first temporary, keeps the result.
      if (IsTemp(lowest)) {
        Emit(OP_MOVE, lowest, res);
        _fs->top = lowest + 1;
        return Exp{EK_REG, lowest};
      }
      if (!postfix) Emit(OP_MOVE, t, n);
      _fs->top = t + 1;
      return Exp{EK_REG, t};
    }
    default: Error(u"invalid target for ++ or --");
  }
}

Exp Compiler::Unary() {
  NestGuard guard(this);
  switch (Tok()) {
    case '-': {
      Next();
      Exp e = Unary();
      if (e.k == EK_INT) {
        // Negates at compile time, in unsigned arithmetic because negating the smallest integer
        // would overflow as a signed operation.
        e.ival = (SQInteger)(0u - (uint32_t)e.ival);
        return e;
      }
      if (e.k == EK_CONST && _fs->proto->_literals[(size_t)e.key]._type == OT_FLOAT)
        return Exp{EK_CONST, 0, Literal(SQObjectPtr(-_float(_fs->proto->_literals[(size_t)e.key])))};
      int r = Discharge(e);
      FreeReg(r);
      return Exp{EK_REG, EmitDst(OP_NEG, r, 0, 0)};
    }
    case '!': case '~': case TK_TYPEOF: case TK_CLONE: case TK_RESUME: {
      int t = Tok();
      Next();
      Exp e = Unary();
      int r = Discharge(e);
      FreeReg(r);
      int op = t == '!' ? OP_NOT : t == '~' ? OP_BNOT : t == TK_TYPEOF ? OP_TYPEOF : t == TK_CLONE ? OP_CLONE : OP_RESUME;
      if (op == OP_RESUME) _fs->lastdst_pc = -1;
      int dst = EmitDst(op, r, 0, 0);
      if (op == OP_RESUME) _fs->lastdst_pc = -1;
      return Exp{EK_REG, dst};
    }
    case TK_PLUSPLUS: case TK_MINUSMINUS: {
      int delta = Tok() == TK_PLUSPLUS ? 1 : -1;
      Next();
      Exp e = Unary();
      return Increment(e, delta, false);
    }
    case TK_DELETE: {
      Next();
      // Parsed as a postfix expression so that the last field access stays unloaded. Its object
      // and key are what OP_DELETE needs; an expression that doesn't end in a field has nothing to
      // delete.
      Exp e = PostfixExp();
      if (e.k == EK_FIELD) {
        FreeRegs(e.reg, e.key);
        return Exp{EK_REG, EmitDst(OP_DELETE, e.reg, e.key, 0)};
      }
      if (e.k == EK_FIELDK) {
        // The key literal must be in a register for OP_DELETE. It is freed at once, before the
        // object below it, and its value is still intact when the next instruction reads it.
        int kr = EmitDst(OP_LOAD, 0, 0, e.key);
        FreeReg(kr);
        FreeReg(e.reg);
        int dst = EmitDst(OP_DELETE, e.reg, kr, 0);
        return Exp{EK_REG, dst};
      }
      Error(u"can't delete an expression");
    }
    default: return PostfixExp();
  }
}

// Applies field access, indexing and calls from left to right. The last access is left unloaded so
// that the caller can read it, assign to it, call it or delete it. A '(' on a new line still
// continues the expression as a call, whereas '[' and the increments start a new statement there.
Exp Compiler::PostfixExp() {
  Exp e = Factor();
  for (;;) {
    switch (Tok()) {
      case '.': {
        Next();
        if (Tok() != TK_IDENTIFIER) Error(u"expected 'IDENTIFIER'");
        // Set only directly behind base. It is carried in the field's flags so that Call can pass
        // it to OP_PREPCALLK.
        int basecall = e.flags & SQ_THIS_FROM_FRAME;
        int obj = Discharge(e);
        int k = StringLiteral(_lex._svalue);
        Next();
        e = Exp{EK_FIELDK, obj, k, basecall};
        break;
      }
      case '[': {
        if (_lex._prevnewline) return e;  // a new statement starting with an array literal
        Next();
        int obj = Discharge(e);
        Exp k = Expression();
        Expect(']');
        // A constant string index was loaded by the last instruction. That load is removed and its
        // literal used as the key, so t["name"] compiles just like t.name.
        if (k.k == EK_REG && IsTemp(k.reg) && _fs->lastdst_pc == PC() - 1 && At(PC() - 1).op == OP_LOAD &&
            At(PC() - 1).a == k.reg && _fs->proto->_literals[(size_t)At(PC() - 1).arg]._type == OT_STRING) {
          int lit = At(PC() - 1).arg;
          _fs->proto->_instructions.pop_back();
          _fs->proto->_lines.pop_back();
          FreeReg(k.reg);
          _fs->lastdst_pc = -1;
          e = Exp{EK_FIELDK, obj, lit, 0};
          break;
        }
        int kr = Discharge(k);
        e = Exp{EK_FIELD, obj, kr, 0};
        break;
      }
      case '(':
        e = Call(e);
        break;
      case TK_PLUSPLUS: case TK_MINUSMINUS: {
        if (_lex._prevnewline) return e;
        int delta = Tok() == TK_PLUSPLUS ? 1 : -1;
        Next();
        // Returns at once, so nothing can be chained directly behind a postfix increment.
        return Increment(e, delta, true);
      }
      default: return e;
    }
  }
}

// Lays out a call in successive registers: the function in R, its this in R + 1 and the arguments
// from R + 2. The result replaces the function in R. For a field, the object it was read from
// supplies this; for other callees the caller's own this, register 0, is copied.
Exp Compiler::Call(Exp& callee) {
  int R;
  if (callee.k == EK_FIELD) {
    FreeRegs(callee.reg, callee.key);
    R = AllocReg();
    AllocReg();
    Emit(OP_PREPCALL, R, callee.reg, callee.key);
  } else if (callee.k == EK_FIELDK) {
    FreeReg(callee.reg);
    R = AllocReg();
    AllocReg();
    Emit(OP_PREPCALLK, R, callee.reg, callee.flags, callee.key);
  } else {
    R = ToNextReg(callee);
    int t = AllocReg();
    Emit(OP_MOVE, t, 0);
  }
  Expect('(');
  // Counts this as the first argument, so f(a, b) passes 3.
  int nargs = 1;
  while (Tok() != ')') {
    Exp a = Expression();
    ToNextReg(a);
    nargs++;
    if (Tok() == ',') {
      Next();
      if (Tok() == ')') Error(u"expression expected, found ')'");
    } else if (Tok() != ')') {
      Error(u"expected ')' or ','");
    }
  }
  Next();
  Emit(OP_CALL, R, R, nargs);
  // Releases this and the arguments in one step, leaving only the result.
  _fs->top = R + 1;
  _fs->lastdst_pc = -1;
  return Exp{EK_REG, R};
}

// Accepts a single literal with an optional minus sign in front of a number, not an expression.
// ConstStatement and EnumStatement need the value at compile time, when no code can run.
SQObjectPtr Compiler::ConstantValue() {
  SQObjectPtr v;
  bool neg = false;
  if (Tok() == '-') {
    neg = true;
    Next();
  }
  switch (Tok()) {
    case TK_INTEGER: v = SQObjectPtr(neg ? (SQInteger)(0u - (uint32_t)_lex._nvalue) : _lex._nvalue); break;
    case TK_FLOAT: v = SQObjectPtr(neg ? -_lex._fvalue : _lex._fvalue); break;
    default:
      if (neg) Error(u"scalar expected : integer, float");
      switch (Tok()) {
        case TK_STRING_LITERAL: v = _vm->MakeString(_lex._svalue); break;
        case TK_TRUE: v = SQObjectPtr(true); break;
        case TK_FALSE: v = SQObjectPtr(false); break;
        case TK_NULL: break;
        default: Error(u"scalar expected : integer, float or string");
      }
  }
  Next();
  return v;
}

Exp Compiler::Factor() {
  switch (Tok()) {
    case TK_STRING_LITERAL: {
      int lit = StringLiteral(_lex._svalue);
      Next();
      // Strings are loaded right away, while integers and floats stay constants that BinOp can use
      // as operands. PostfixExp removes this load again when the string serves as an index.
      return Exp{EK_REG, EmitDst(OP_LOAD, 0, 0, lit)};
    }
    case TK_INTEGER: {
      Exp e{EK_INT};
      e.ival = _lex._nvalue;
      Next();
      return e;
    }
    case TK_FLOAT: {
      Exp e{EK_CONST, 0, Literal(SQObjectPtr(_lex._fvalue))};
      Next();
      return e;
    }
    case TK_NULL: Next(); return Exp{EK_REG, EmitDst(OP_LOADNULLS, 1, 0, 0)};
    case TK_TRUE: Next(); return Exp{EK_REG, EmitDst(OP_LOADBOOL, 1, 0, 0)};
    case TK_FALSE: Next(); return Exp{EK_REG, EmitDst(OP_LOADBOOL, 0, 0, 0)};
    case TK___LINE__: {
      Exp e{EK_INT};
      // Taken before Next, which would move _toklinestart on to the following token.
      e.ival = _lex._toklinestart;
      Next();
      return e;
    }
    case TK___FILE__: Next(); return Exp{EK_REG, EmitDst(OP_LOAD, 0, 0, Literal(_source))};
    case TK_THIS: Next(); return Exp{EK_LOCAL, 0};
    case TK_BASE: {
      Next();
      Exp e{EK_REG, EmitDst(OP_GETBASE, 0, 0, 0)};
      e.flags = SQ_THIS_FROM_FRAME;
      if (Tok() != '.') Error(u"'.' expected after base");
      return e;
    }
    case TK_DOUBLE_COLON: {
      Next();
      int r = EmitDst(OP_LOADROOT, 0, 0, 0);
      if (Tok() != TK_IDENTIFIER) Error(u"expected 'IDENTIFIER'");
      int k = StringLiteral(_lex._svalue);
      Next();
      return Exp{EK_FIELDK, r, k, 0};
    }
    case TK_IDENTIFIER: {
      SQObjectPtr name = _vm->MakeString(_lex._svalue);
      Next();
      return ResolveName(name);
    }
    case '(': {
      Next();
      // The inner expression is returned without being loaded, so "(a.b)()" still calls b with a
      // as its this.
      Exp e = Expression();
      Expect(')');
      return e;
    }
    case '[': Next(); return ArrayLiteral();
    case '{': Next(); return TableLiteral();
    case TK_FUNCTION: {
      Next();
      return FunctionExp(SQObjectPtr(), false);
    }
    case '@': {
      Next();
      return FunctionExp(SQObjectPtr(), true);
    }
    case TK_CLASS: {
      Next();
      return ClassExp();
    }
    default: Error(u"expression expected");
  }
}

// Looks for a name among the locals, then in enclosing functions, then among the constants. What
// remains is a field of this, in register 0, with the root lookup flag set. A local therefore
// hides a constant of the same name. The current token is already the one behind the name.
Exp Compiler::ResolveName(const SQObjectPtr& name) {
  {
      int l = FindLocal(_fs, _string(name));
      if (l >= 0) return Exp{EK_LOCAL, _fs->locals[(size_t)l].reg};
      int o = FindOuter(_fs, _string(name));
      if (o >= 0) return Exp{EK_OUTER, 0, o};
      SQObjectPtr cval;
      if (_table(_vm->_ss->_consts)->Get(name, cval)) {
        // The member is looked up while compiling, so "Color.Red" leaves only its value in the
        // code and an unknown member is a compile error. Without a dot the table itself is loaded
        // as a literal.
        if (cval._type == OT_TABLE && Tok() == '.') {  // enum member
          Next();
          if (Tok() != TK_IDENTIFIER) Error(u"expected 'IDENTIFIER'");
          SQObjectPtr key = _vm->MakeString(_lex._svalue);
          Next();
          if (!_table(cval)->Get(key, cval)) Error(u"invalid enum member");
        }
        // Integers stay immediate values, so a named constant gets the same short arithmetic as a
        // number written out.
        if (cval._type == OT_INTEGER) {
          Exp e{EK_INT};
          e.ival = _integer(cval);
          return e;
        }
        return Exp{EK_REG, EmitDst(OP_LOAD, 0, 0, Literal(cval))};
      }
      return Exp{EK_FIELDK, 0, Literal(name), SQ_LOOKUP_ROOT};
  }
}

Exp Compiler::ArrayLiteral() {
  int dst = EmitDst(OP_NEWARRAY, 0, 0, 0);
  // The element count isn't known until the closing bracket, so the instruction's position is kept
  // and its arg filled in afterwards.
  SQInteger newpc = PC() - 1;
  int n = 0;
  while (Tok() != ']') {
    Exp v = Expression();
    int r = Discharge(v);
    Emit(OP_APPENDARRAY, dst, r);
    FreeReg(r);
    n++;
    if (Tok() == ',') Next();
  }
  Next();
  At(newpc).arg = n;
  _fs->lastdst_pc = -1;
  return Exp{EK_REG, dst};
}

// Also parses attribute lists, which have the same form but end in TK_ATTR_CLOSE. The new table
// stays in dst while each key and value is built in temporaries above it and stored. Commas
// between entries are optional.
Exp Compiler::TableLiteral(int endtok) {
  int dst = EmitDst(OP_NEWTABLE, 0, 0, 0);
  SQInteger newpc = PC() - 1;
  int n = 0;
  while (Tok() != endtok) {
    if (Tok() == TK_EOF) Error(u"unexpected end of script");
    if (Tok() == TK_FUNCTION) {
      Next();
      SQObjectPtr name = ExpectId();
      int kr = EmitDst(OP_LOAD, 0, 0, Literal(name));
      Exp f = FunctionExp(name, false);
      Emit(OP_NEWSLOT, dst, kr, f.reg);
      FreeReg(f.reg);
      FreeReg(kr);
    } else {
      int kr;
      if (Tok() == '[') {
        Next();
        Exp k = Expression();
        Expect(']');
        // Forces the key into a temporary of its own, so the code for the value that follows can't
        // change it and it lies below the value for freeing.
        kr = ToNextReg(k);
        Expect('=');
      } else if (Tok() == TK_IDENTIFIER || Tok() == TK_STRING_LITERAL) {
        kr = EmitDst(OP_LOAD, 0, 0, StringLiteral(_lex._svalue));
        Next();
        if (Tok() == '=' || Tok() == ':')
          Next();
        else
          Error(u"expected '='");
      } else {
        Error(u"expected 'IDENTIFIER'");
      }
      Exp v = Expression();
      int vr = Discharge(v);
      Emit(OP_NEWSLOT, dst, kr, vr);
      FreeReg(vr);
      FreeReg(kr);
    }
    n++;
    if (Tok() == ',') Next();
  }
  Next();
  At(newpc).arg = n;
  _fs->lastdst_pc = -1;
  return Exp{EK_REG, dst};
}

// Must run after the body has been compiled, because the frame size and the generator flag are
// settled only then. The locals still open, this and the parameters among them, get their debug
// ranges here.
void Compiler::FinishFunction(FuncState* fs) {
  SQFunctionProto* p = fs->proto;
  while (!fs->locals.empty()) {
    LocalVar& lv = fs->locals.back();
    p->_localvarinfos.push_back(SQLocalVarInfo{lv.name, lv.startpc, (SQInteger)p->_instructions.size() - 1, lv.reg});
    fs->locals.pop_back();
  }
  // Scopes were recorded as they ended, inner ones first. Sorting by start and then by register
  // restores the order of declaration; this and the parameters all start at 0 and are ordered by
  // register alone.
  std::stable_sort(p->_localvarinfos.begin(), p->_localvarinfos.end(),
                   [](const SQLocalVarInfo& a, const SQLocalVarInfo& b) {
                     return a.start_op != b.start_op ? a.start_op < b.start_op : a.pos < b.pos;
                   });
  p->_stacksize = fs->maxstack;
  // -1 marks functions without a plain fixed argument count. For the others the number includes
  // this.
  p->_plainnargs = p->_varparams || p->_bgenerator ? -1 : p->_nparameters;
}

// Compiles a function in its own FuncState and leaves code in the enclosing one that creates the
// closure. The parameter list is parsed while _fs is still the enclosing function, so default
// values are computed there, when the closure is created and not at each call.
Exp Compiler::FunctionExp(const SQObjectPtr& name, bool lambda) {
  Expect('(');
  auto child = std::make_unique<FuncState>();
  child->parent = _fs;
  child->proto = new SQFunctionProto();
  child->protoref = SQObjectPtr(child->proto);
  child->proto->_name = name;
  child->proto->_sourcename = _source;
  std::vector<SQObjectPtr> params;
  std::vector<int> defregs;
  bool varparams = false;
  while (Tok() != ')') {
    if (Tok() == TK_VARPARAMS) {
      varparams = true;
      Next();
      if (Tok() != ')') Error(u"expected ')'");
      break;
    }
    SQObjectPtr pn = ExpectId();
    params.push_back(pn);
    if (Tok() == '=') {
      Next();
      Exp d = Expression();
      defregs.push_back(ToNextReg(d));
    } else if (!defregs.empty()) {
      // Once a parameter has a default, those behind it need one too.
      Error(u"expected '='");
    }
    if (Tok() == ',') {
      Next();
    } else if (Tok() != ')') {
      Error(u"expected ')' or ','");
    }
  }
  Next();
  FuncState* parent = _fs;
  _fs = child.get();
  // Fixes the frame layout: this in 0, the parameters from 1 in order, and vargv behind them if
  // the function takes extra arguments. vargv is not included in _nparameters.
  PushLocal(_vm->MakeString(u"this"));
  for (auto& p : params) PushLocal(p);
  if (varparams) PushLocal(_vm->MakeString(u"vargv"));
  _fs->proto->_nparameters = (SQInteger)params.size() + 1;
  _fs->proto->_varparams = varparams;
  // These are registers of the enclosing function, from which OP_CLOSURE takes the default values.
  for (int r : defregs) _fs->proto->_defaultparams.push_back(r);
  if (lambda) {
    Exp e = Expression();
    int r = Discharge(e);
    Emit(OP_RETURN, r);
  } else {
    Statement();
  }
  // Emitted even behind an explicit return, so that a body that runs off its end returns without a
  // value.
  Emit(OP_RETURN, SQ_NO_REG);
  FinishFunction(_fs);
  _fs = parent;
  int idx = (int)_fs->proto->_functions.size();
  _fs->proto->_functions.push_back(child->protoref);
  // Freed from last to first to respect stack order, and before the closure gets its register. The
  // values stay in place for OP_CLOSURE to read, and the closure then takes the first of those
  // registers.
  for (size_t i = defregs.size(); i > 0; i--) FreeReg(defregs[i - 1]);
  int dst = EmitDst(OP_CLOSURE, 0, 0, idx);
  _fs->lastdst_pc = -1;
  return Exp{EK_REG, dst};
}

Exp Compiler::ClassExp() {
  int basereg = SQ_NO_REG, attrreg = SQ_NO_REG;
  if (Tok() == TK_EXTENDS) {
    Next();
    Exp b = Expression();
    basereg = ToNextReg(b);
  }
  if (Tok() == TK_ATTR_OPEN) {
    Next();
    Exp a = TableLiteral(TK_ATTR_CLOSE);
    attrreg = a.reg;
  }
  Expect('{');
  // The attributes lie above the base class and must be released first. OP_NEWCLASS can still read
  // both, and the class takes over the lowest register.
  if (attrreg != SQ_NO_REG) FreeReg(attrreg);
  if (basereg != SQ_NO_REG) FreeReg(basereg);
  int dst = AllocReg();
  Emit(OP_NEWCLASS, dst, basereg, attrreg);
  while (Tok() != '}') {
    int ar = -1;
    if (Tok() == TK_ATTR_OPEN) {
      Next();
      ar = TableLiteral(TK_ATTR_CLOSE).reg;
    }
    bool isstatic = false;
    if (Tok() == TK_STATIC) {
      isstatic = true;
      Next();
    }
    int kr, vr;
    if (Tok() == TK_FUNCTION) {
      Next();
      SQObjectPtr name = ExpectId();
      kr = EmitDst(OP_LOAD, 0, 0, Literal(name));
      vr = FunctionExp(name, false).reg;
    } else if (Tok() == TK_IDENTIFIER && _lex._svalue == u"constructor") {
      SQObjectPtr name = ExpectId();
      kr = EmitDst(OP_LOAD, 0, 0, Literal(name));
      vr = FunctionExp(name, false).reg;
    } else if (Tok() == '[') {
      Next();
      Exp k = Expression();
      Expect(']');
      kr = ToNextReg(k);
      Expect('=');
      Exp v = Expression();
      vr = ToNextReg(v);
    } else if (Tok() == TK_IDENTIFIER || Tok() == TK_STRING_LITERAL) {
      kr = EmitDst(OP_LOAD, 0, 0, StringLiteral(_lex._svalue));
      Next();
      Expect('=');
      Exp v = Expression();
      vr = ToNextReg(v);
    } else {
      Error(u"expected 'IDENTIFIER'");
    }
    // Packs the member's options into arg: bit 0 for static, bit 1 for attributes present, and the
    // attribute register from bit 8 up. A static member with attributes in register 7 gives 0x703.
    int flags = (isstatic ? 1 : 0) | (ar >= 0 ? 2 : 0) | ((ar >= 0 ? ar : 0) << 8);
    Emit(OP_NEWSLOTA, dst, kr, vr, flags);
    FreeReg(vr);
    FreeReg(kr);
    if (ar >= 0) FreeReg(ar);
    if (Tok() == ';' || Tok() == ',') Next();
  }
  Next();
  _fs->lastdst_pc = -1;
  return Exp{EK_REG, dst};
}

// ------------------------------------------------------------------ statements

void Compiler::Statements(int endtok) {
  while (Tok() != endtok && Tok() != TK_EOF) Statement();
}

// Between statements no temporary is live: the two lines at the end release whatever the statement
// left allocated and bar the next one from rewriting its last instruction. Statement methods may
// therefore return without freeing their registers.
void Compiler::Statement() {
  NestGuard guard(this);
  switch (Tok()) {
    case ';': Next(); break;
    case TK_IF: IfStatement(); break;
    case TK_WHILE: WhileStatement(); break;
    case TK_DO: DoWhileStatement(); break;
    case TK_FOR: ForStatement(); break;
    case TK_FOREACH: ForEachStatement(); break;
    case TK_SWITCH: SwitchStatement(); break;
    case TK_LOCAL: LocalStatement(); break;
    case TK_RETURN: ReturnStatement(); break;
    case TK_YIELD: {
      Next();
      // A single yield turns the whole function into a generator, even if it stands in a branch
      // that is not taken.
      _fs->proto->_bgenerator = true;
      if (IsEndOfStatement()) {
        Emit(OP_YIELD, SQ_NO_REG);
      } else {
        Exp e = Expression();
        int r = Discharge(e);
        Emit(OP_YIELD, r);
      }
      OptionalSemicolon();
      break;
    }
    case TK_BREAK: BreakContinue(true); break;
    case TK_CONTINUE: BreakContinue(false); break;
    case TK_FUNCTION: FunctionStatement(); break;
    case TK_CLASS: ClassStatement(); break;
    case TK_ENUM: EnumStatement(); break;
    case '{': BlockStatement(); break;
    case TK_TRY: TryStatement(); break;
    case TK_THROW: {
      Next();
      Exp e = Expression();
      int r = Discharge(e);
      Emit(OP_THROW, r);
      OptionalSemicolon();
      break;
    }
    case TK_CONST: ConstStatement(); break;
    default: {
      Exp e = Expression(true);
      if (e.k == EK_FIELD || e.k == EK_FIELDK) Discharge(e);  // a lookup runs even when unused
      OptionalSemicolon();
      break;
    }
  }
  _fs->top = NLocals();
  _fs->lastdst_pc = -1;
}

// Declares one or more variables, each holding null when it has no initial value. ForStatement
// passes false because it checks for the semicolon itself.
void Compiler::LocalStatement(bool needsemicolon) {
  Next();
  if (Tok() == TK_FUNCTION) {
    Next();
    SQObjectPtr name = ExpectId();
    Exp f = FunctionExp(name, false);
    ToNextReg(f);
    // The name is declared after the body has been compiled, so inside the function it does not
    // refer to this new local.
    PushLocal(name);
    OptionalSemicolon();
    return;
  }
  for (;;) {
    SQObjectPtr name = ExpectId();
    if (Tok() == '=') {
      Next();
      Exp e = Expression();
      int r = ToNextReg(e);
      // The initial value must already be in the register the new variable will get. That holds
      // because no temporary is live when a statement starts and each declaration uses up exactly
      // one register.
      if (r != NLocals()) Error(u"internal compiler error (local)");
    } else {
      int r = EmitDst(OP_LOADNULLS, 1, 0, 0);
      (void)r;
    }
    _fs->top = NLocals() + 1;
    PushLocal(name);
    _fs->lastdst_pc = -1;
    if (Tok() != ',') break;
    Next();
  }
  if (needsemicolon) OptionalSemicolon();
}

void Compiler::FunctionStatement() {
  Next();
  SQObjectPtr name = ExpectId();
  // A plain name always creates a slot in this, even if a local of that name exists. With
  // "function a::b::c()", a is resolved as a variable, b is read from it, and c becomes the new
  // slot in the result.
  Exp target{EK_FIELDK, 0, Literal(name), SQ_LOOKUP_ROOT};
  if (Tok() == TK_DOUBLE_COLON) target = ResolveName(name);
  while (Tok() == TK_DOUBLE_COLON) {
    Next();
    int obj = Discharge(target);
    name = ExpectId();
    target = Exp{EK_FIELDK, obj, Literal(name), 0};
  }
  int obj = target.reg;
  int kr = EmitDst(OP_LOAD, 0, 0, target.key);
  Exp f = FunctionExp(name, false);
  Emit(OP_NEWSLOT, obj, kr, f.reg);
}

void Compiler::ClassStatement() {
  Next();
  SQObjectPtr name = ExpectId();
  Exp target{EK_FIELDK, 0, Literal(name), SQ_LOOKUP_ROOT};
  // Works like FunctionStatement, but with dots: the parts before the last are read as fields, and
  // the last one names the slot that receives the class.
  if (Tok() == '.') target = ResolveName(name);
  while (Tok() == '.') {
    Next();
    int obj = Discharge(target);
    name = ExpectId();
    target = Exp{EK_FIELDK, obj, Literal(name), 0};
  }
  int kr = EmitDst(OP_LOAD, 0, 0, target.key);
  Exp c = ClassExp();
  Emit(OP_NEWSLOT, target.reg, kr, c.reg);
}

void Compiler::IfStatement() {
  Next();
  Expect('(');
  Exp c = Expression();
  Expect(')');
  SQInteger jz = CondJump(c);
  ScopedStatement();
  if (Tok() == TK_ELSE) {
    SQInteger jmp = Emit(OP_JMP);
    // Must come after the jump over the else branch has been emitted; otherwise a false condition
    // would land on that jump and skip the else branch too.
    PatchHere(jz);
    Next();
    ScopedStatement();
    PatchHere(jmp);
  } else {
    PatchHere(jz);
  }
}

// Loops test their condition at the bottom: one jump per iteration instead of two. The
// condition is compiled where it is written and moved behind the body.
void Compiler::WhileStatement() {
  Next();
  SQInteger condstart = PC();
  Expect('(');
  Exp c = Expression();
  Expect(')');
  // Kept relative to the start of the condition, because the whole block is about to move.
  SQInteger jt = CondJump(c, true) - condstart;
  Block cond = CutFrom(condstart);
  // Enters the loop at the condition, so a body whose condition is false at first never runs. With
  // the jump at 20 and five body instructions from 21 on, the condition goes to 26; a single fused
  // jump there returns to 21 with offset -6.
  SQInteger entry = Emit(OP_JMP);
  SQInteger body = PC();
  LoopTarget lt;
  BeginLoop(lt, false);
  ScopedStatement();
  PatchHere(entry);
  SQInteger condpc = Append(cond);
  PatchTo(condpc + jt, body);
  EndLoop(lt, condpc);
}

void Compiler::DoWhileStatement() {
  Next();
  SQInteger start = PC();
  LoopTarget lt;
  BeginLoop(lt, false);
  ScopedStatement();
  // Continue leads here, to the condition, not back to the top of the body. The body's scope has
  // ended by now, so its variables can't be used in the condition.
  SQInteger contpc = PC();
  if (Tok() != TK_WHILE) Error(u"expected 'while'");
  Next();
  Expect('(');
  Exp c = Expression();
  Expect(')');
  SQInteger jz = CondJump(c);
  EmitJumpTo(start);
  PatchHere(jz);
  EndLoop(lt, contpc);
  OptionalSemicolon();
}

// The source order is start, condition, step, body, but the code runs start, jump to condition,
// body, step, condition. The condition and the step are each compiled at the same position, cut
// out, and appended behind the body. A variable declared in the header belongs to the whole loop,
// so it is one variable for all rounds.
void Compiler::ForStatement() {
  Next();
  int nl = NLocals();
  Expect('(');
  if (Tok() == TK_LOCAL) {
    LocalStatement(false);
  } else if (Tok() != ';') {
    Expression(true);
    _fs->top = NLocals();
  }
  Expect(';');
  _fs->lastdst_pc = -1;
  SQInteger condstart = PC();
  SQInteger jt = -1;
  if (Tok() != ';') {
    Exp c = Expression();
    jt = CondJump(c, true) - condstart;
  }
  Expect(';');
  _fs->top = NLocals();
  Block cond = CutFrom(condstart);
  if (Tok() != ')') {
    Expression(true);
    _fs->top = NLocals();
  }
  Expect(')');
  Block step = CutFrom(condstart);
  SQInteger entry = Emit(OP_JMP);
  SQInteger body = PC();
  LoopTarget lt;
  BeginLoop(lt, false);
  ScopedStatement();
  // Continue must still perform the step, so its target is the start of this block and not the
  // condition.
  SQInteger contpc = Append(step);
  PatchHere(entry);
  SQInteger condpc = Append(cond);
  // Without a condition nothing was cut out, and an unconditional jump back to the body takes its
  // place.
  if (jt >= 0)
    PatchTo(condpc + jt, body);
  else
    EmitJumpTo(body);
  EndLoop(lt, contpc);
  EndLocals(nl, true);
}

// Uses four successive registers from nl on: the container, the iterator, the key and the value.
// OP_FOREACH is given only the first of them. The hidden names contain '@', which an identifier
// can't, so a script has no way to refer to them.
void Compiler::ForEachStatement() {
  Next();
  Expect('(');
  SQObjectPtr first = ExpectId();
  SQObjectPtr keyname, valname;
  if (Tok() == ',') {
    Next();
    keyname = first;
    valname = ExpectId();
  } else {
    valname = first;
    keyname = _vm->MakeString(u"@key");
  }
  Expect(TK_IN);
  int nl = NLocals();
  Exp c = Expression();
  Expect(')');
  int cr = ToNextReg(c);
  if (cr != nl) Error(u"internal compiler error (foreach)");
  PushLocal(_vm->MakeString(u"@container"));
  // Clears iterator, key and value in one instruction, though only the first is allocated here.
  // top is then set back so that the PushLocal calls take the three registers in turn.
  int ir = EmitDst(OP_LOADNULLS, 3, 0, 0);
  _fs->top = ir;
  PushLocal(_vm->MakeString(u"@iterator"));
  PushLocal(keyname);
  PushLocal(valname);
  _fs->lastdst_pc = -1;
  SQInteger start = Emit(OP_FOREACH, cr);
  LoopTarget lt;
  BeginLoop(lt, false);
  ScopedStatement();
  EmitJumpTo(start);
  // The offset of OP_FOREACH is its way out when the container is exhausted, so it leads behind
  // the jump that closes the loop.
  PatchHere(start);
  EndLoop(lt, start);
  EndLocals(nl, true);
}

// Compares the value with each case in turn. A test that fails jumps to the next test, and the end
// of each body jumps straight into the next body, past its test, which gives fall-through without
// break. The default branch is parsed only after the cases, so it has to come last.
void Compiler::SwitchStatement() {
  Next();
  Expect('(');
  int nl = NLocals();
  Exp e = Expression();
  Expect(')');
  int sw = ToNextReg(e);
  if (sw != nl) Error(u"internal compiler error (switch)");
  PushLocal(_vm->MakeString(u"@switch"));
  Expect('{');
  LoopTarget lt;
  BeginLoop(lt, true);
  SQInteger nextcase = -1, fallthrough = -1;
  while (Tok() == TK_CASE) {
    Next();
    if (nextcase >= 0) PatchHere(nextcase);
    Exp v = Expression();
    int vr = Discharge(v);
    FreeReg(vr);
    // OP_JEQ jumps when the two differ; it is patched to the next case, to default or to the end.
    nextcase = Emit(OP_JEQ, 0, sw, vr);
    _fs->lastdst_pc = -1;
    Expect(':');
    if (fallthrough >= 0) PatchHere(fallthrough);
    int cl = NLocals();
    while (Tok() != TK_CASE && Tok() != TK_DEFAULT && Tok() != '}' && Tok() != TK_EOF) Statement();
    EndLocals(cl, true);
    fallthrough = Emit(OP_JMP);
  }
  if (nextcase >= 0) PatchHere(nextcase);
  if (Tok() == TK_DEFAULT) {
    Next();
    Expect(':');
    if (fallthrough >= 0) PatchHere(fallthrough);
    fallthrough = -1;
    int cl = NLocals();
    Statements('}');
    EndLocals(cl, true);
  }
  if (fallthrough >= 0) PatchHere(fallthrough);
  Expect('}');
  // No continue is ever collected here, since BreakContinue passes over switches, so the target
  // given for them has no effect.
  EndLoop(lt, PC());
  EndLocals(nl, true);
}

// OP_PUSHTRAP carries the offset of the catch code and the register for the exception. Both are
// known only after the protected block and are filled in later. Without an exception the trap is
// popped and a jump skips the catch code.
void Compiler::TryStatement() {
  Next();
  SQInteger trap = Emit(OP_PUSHTRAP);
  _fs->ntraps++;
  ScopedStatement();
  _fs->ntraps--;
  Emit(OP_POPTRAP, 1);
  SQInteger jmp = Emit(OP_JMP);
  PatchHere(trap);
  if (Tok() != TK_CATCH) Error(u"expected 'catch'");
  Next();
  Expect('(');
  SQObjectPtr exname = ExpectId();
  Expect(')');
  int nl = NLocals();
  int er = PushLocal(exname);
  // The exception variable gets the first register above the locals that were in scope at the try,
  // so those locals are still intact in the handler.
  At(trap).a = (uint8_t)er;
  Statement();
  EndLocals(nl, true);
  PatchHere(jmp);
}

void Compiler::ReturnStatement() {
  Next();
  if (IsEndOfStatement()) {
    Emit(OP_RETURN, SQ_NO_REG);
  } else {
    Exp e = Expression();
    int r = Discharge(e);
    Emit(OP_RETURN, r);
  }
  OptionalSemicolon();
}

void Compiler::BreakContinue(bool isbreak) {
  Next();
  LoopTarget* lt = nullptr;
  for (size_t i = _fs->loops.size(); i > 0; i--) {
    LoopTarget* t = _fs->loops[i - 1];
    // Break leaves the innermost loop or switch, while continue looks past switches to the loop
    // around them.
    if (isbreak || !t->isswitch) {
      lt = t;
      break;
    }
  }
  if (!lt) Error(isbreak ? u"'break' has to be in a loop block" : u"'continue' has to be in a loop block");
  if (_fs->ntraps > lt->ntraps) Emit(OP_POPTRAP, _fs->ntraps - lt->ntraps);
  // Emitted whenever the body has locals, whether or not one is known to be captured: a closure
  // further down in the body could still capture a variable declared before this point.
  if (NLocals() > lt->nlocals) Emit(OP_CLOSE, lt->nlocals);
  SQInteger j = Emit(OP_JMP);
  (isbreak ? lt->breaks : lt->continues).push_back((int)j);
  OptionalSemicolon();
}

void Compiler::ConstStatement() {
  Next();
  SQObjectPtr name = ExpectId();
  Expect('=');
  SQObjectPtr v = ConstantValue();
  // Constants go into the shared state's table and not into a scope or the generated code. They
  // apply from this point of the source on, and remain there for scripts compiled later with the
  // same shared state.
  _table(_vm->_ss->_consts)->NewSlot(name, v);
  OptionalSemicolon();
}

void Compiler::EnumStatement() {
  Next();
  SQObjectPtr name = ExpectId();
  SQObjectPtr table(SQTable::Create(_vm->_ss, 0));
  Expect('{');
  SQInteger next = 0;
  while (Tok() != '}') {
    SQObjectPtr key = ExpectId();
    SQObjectPtr v;
    if (Tok() == '=') {
      Next();
      v = ConstantValue();
    } else {
      v = SQObjectPtr(next);
    }
    // Members without a value count on from the last integer: {A, B = 5, C} gives 0, 5 and 6. A
    // value that is not an integer leaves the counter as it was.
    if (v._type == OT_INTEGER) next = (SQInteger)((uint32_t)_integer(v) + 1u);
    _table(table)->NewSlot(key, v);
    if (Tok() == ',') Next();
  }
  Next();
  _table(_vm->_ss->_consts)->NewSlot(name, table);
  OptionalSemicolon();
}

// Compiles a whole script as the body of a function named "main", with this in register 0 and the
// script's arguments in vargv in register 1. out is assigned only at the end, so a compile error
// leaves it untouched.
void Compiler::Compile(SQObjectPtr& out) {
  auto fs = std::make_unique<FuncState>();
  fs->proto = new SQFunctionProto();
  fs->protoref = SQObjectPtr(fs->proto);
  fs->proto->_name = _vm->MakeString(u"main");
  fs->proto->_sourcename = _source;
  _fs = fs.get();
  PushLocal(_vm->MakeString(u"this"));
  PushLocal(_vm->MakeString(u"vargv"));
  fs->proto->_nparameters = 1;
  fs->proto->_varparams = true;
  Next();
  while (Tok() != TK_EOF) Statement();
  Emit(OP_RETURN, SQ_NO_REG);
  FinishFunction(_fs);
  _fs = nullptr;
  SQClosure* c = new SQClosure(_vm->_ss, fs->proto);
  out = SQObjectPtr(c);
}

}  // namespace

// Runs a compile and turns a CompileError into a false return, with the message in v->_lasterror.
// The error handler is called only if raiseerror is set and a handler is installed. Other
// exceptions are not caught here. A null source name is replaced by "unnamed".
bool SQCompile(SQVM* v, SQLEXREADFUNC rg, SQUserPointer up, const SQChar* sourcename, bool raiseerror,
               SQObjectPtr& out) {
  std::unique_ptr<Compiler> c;
  try {
    c = std::make_unique<Compiler>(v, rg, up, sourcename ? sourcename : u"unnamed");
    c->Compile(out);
    return true;
  } catch (CompileError& e) {
    v->_lasterror = v->MakeString(e.msg);
    if (raiseerror && v->_ss->_compilererrorhandler)
      v->_ss->_compilererrorhandler(v, e.msg.c_str(), sourcename ? sourcename : u"unnamed", e.line, e.column);
    return false;
  }
}
