// A small assembler for shader tests: builds model 2 and 3 token streams from opcode,
// register and modifier helpers, so a test reads close to the assembly it stands for.
#pragma once
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace shader_asm {

// Register types.
enum Reg : uint32_t {
  // A and T share 3, as OT and O share 6: a token carries only the number, so which one is meant
  // depends on the kind and version of the program.
  R = 0, V = 1, C = 2, A = 3, T = 3, RastOut = 4, AttrOut = 5, OT = 6, O = 6, I = 7, OC = 8,
  ODepth = 9, S = 10, B = 14, AL = 15, Misc = 17, Lbl = 18, P = 19,
};

// Opcodes.
enum Op : uint32_t {
  Nop = 0, Mov = 1, Add = 2, Sub = 3, Mad = 4, Mul = 5, Rcp = 6, Rsq = 7, Dp3 = 8, Dp4 = 9,
  Min = 10, Max = 11, Slt = 12, Sge = 13, Exp = 14, Log = 15, Lit = 16, Dst = 17, Lrp = 18,
  Frc = 19, M4x4 = 20, M4x3 = 21, M3x4 = 22, M3x3 = 23, M3x2 = 24, Call = 25, CallNz = 26,
  Loop = 27, Ret = 28, EndLoop = 29, Label = 30, Dcl = 31, Pow = 32, Crs = 33, Sgn = 34,
  Abs = 35, Nrm = 36, SinCos = 37, Rep = 38, EndRep = 39, If = 40, Ifc = 41, Else = 42,
  EndIf = 43, Break = 44, Breakc = 45, Mova = 46, DefB = 47, DefI = 48, TexKill = 65,
  Tex = 66, Expp = 78, Logp = 79, Cnd = 80, Def = 81, Cmp = 88, Dp2Add = 90, Dsx = 91,
  Dsy = 92, TexLdd = 93, Setp = 94, TexLdl = 95, Breakp = 96,
};

// Comparisons of ifc, breakc and setp.
enum Cmp : uint32_t { Gt = 1, Eq = 2, Ge = 3, Lt = 4, Ne = 5, Le = 6 };

// The high half tells vertex (0xFFFE) from pixel (0xFFFF) programs; the two low bytes are the
// major and minor version.
inline constexpr uint32_t kVs3 = 0xFFFE0300, kVs2 = 0xFFFE0200, kVs2x = 0xFFFE0201;
inline constexpr uint32_t kPs3 = 0xFFFF0300, kPs2 = 0xFFFF0200, kPs2x = 0xFFFF0201;
inline constexpr uint32_t kEnd = 0x0000FFFF;

// The five-bit type is split: its low three bits go to bits 28-30, its high two to bits 11-12. So
// reg(S, 0), type 10, gives 0xA0000800. Numbers above 2047 are cut to 11 bits.
inline uint32_t reg(uint32_t type, uint32_t num) {
  return 0x80000000u | ((type & 7) << 28) | ((type & 0x18) << 8) | (num & 0x7FF);
}

// Swizzle from text such as "xyzw", "x" (replicated) or "wzyx".
inline uint32_t swz(const char* s) {
  const size_t n = std::strlen(s);
  uint32_t bits = 0;
  for (uint32_t c = 0; c < 4; ++c) {
    // Text shorter than four letters repeats its last, so "xy" reads as "xyyy". It must hold at
    // least one letter, or n - 1 wraps.
    const char ch = s[c < n ? c : n - 1];
    const uint32_t v = ch == 'x' ? 0 : ch == 'y' ? 1 : ch == 'z' ? 2 : 3;
    bits |= v << (2 * c);
  }
  return bits;
}

// Write mask from text such as "xz".
inline uint32_t wmask(const char* s) {
  uint32_t m = 0;
  // Order and repeats make no difference: "xz" and "zx" both give 5.
  for (; *s; ++s) m |= 1u << (*s == 'x' ? 0 : *s == 'y' ? 1 : *s == 'z' ? 2 : 3);
  return m;
}

inline constexpr uint32_t kSat = 1, kPp = 2, kCentroid = 4;
// Unlike the destination modifiers above, these are values of one field and not flags to be or'ed:
// kNeg | kAbs is just kAbs, hence kAbsNeg.
inline constexpr uint32_t kNeg = 1, kAbs = 11, kAbsNeg = 12, kNot = 13;

// One parameter: a token, and for relative addressing the address token after it.
struct Param {
  uint32_t token;
  bool rel = false;
  uint32_t relToken = 0;
};

inline Param dst(uint32_t type, uint32_t num, const char* mask = "xyzw", uint32_t mods = 0) {
  return Param{reg(type, num) | wmask(mask) << 16 | mods << 20};
}
inline Param src(uint32_t type, uint32_t num, const char* s = "xyzw", uint32_t mod = 0) {
  return Param{reg(type, num) | swz(s) << 16 | mod << 24};
}
// c[a0.x + num] or c[aL + num] (addr: A or AL).
inline Param rel(Param p, uint32_t addr, const char* comp = "x") {
  p.token |= 1u << 13;
  p.rel = true;
  p.relToken = reg(addr, 0) | swz(comp) << 16;
  return p;
}

// Each call appends its tokens at once and returns the object for chaining, so the stream has
// exactly the order of the calls.
class Asm {
 public:
  explicit Asm(uint32_t version) { t.push_back(version); }

  Asm& ins(uint32_t op, std::initializer_list<Param> params, uint32_t control = 0) {
    return emit(op, params, control, false);
  }
  // Predicated: (p0.swizzle) op ... with the predicate after the destination.
  Asm& pred(uint32_t op, Param p, std::initializer_list<Param> params, uint32_t control = 0) {
    std::vector<Param> all(params);
    // Needs at least one parameter, the destination, to insert behind.
    all.insert(all.begin() + 1, p);
    return emit(op, all, control, true);
  }
  Asm& dcl(uint32_t usage, uint32_t index, Param d) {
    t.push_back(Dcl | 2u << 24);
    // dcl(5, 1, ...) gives 0x80010005 here.
    t.push_back(0x80000000u | usage | index << 16);
    t.push_back(d.token);
    return *this;
  }
  Asm& dclSampler(uint32_t type, uint32_t num) {
    t.push_back(Dcl | 2u << 24);
    t.push_back(0x80000000u | type << 27);
    t.push_back(dst(S, num).token);
    return *this;
  }
  Asm& def(uint32_t num, float x, float y, float z, float w) {
    // Five tokens follow: the register and four values.
    t.push_back(Def | 5u << 24);
    t.push_back(dst(C, num).token);
    for (float f : {x, y, z, w}) {
      uint32_t u;
      // Copies the bits, so NaN and -0 arrive unchanged; a conversion would turn 0.5 into 0.
      std::memcpy(&u, &f, 4);
      t.push_back(u);
    }
    return *this;
  }
  Asm& defi(uint32_t num, int32_t x, int32_t y, int32_t z, int32_t w) {
    t.push_back(DefI | 5u << 24);
    t.push_back(dst(I, num).token);
    for (int32_t v : {x, y, z, w}) t.push_back(static_cast<uint32_t>(v));
    return *this;
  }
  Asm& defb(uint32_t num, bool v) {
    t.push_back(DefB | 2u << 24);
    t.push_back(dst(B, num).token);
    t.push_back(v ? 1 : 0);
    return *this;
  }
  Asm& comment(std::initializer_list<uint32_t> words) {
    // A comment's length starts at bit 16, not at bit 24 as in an instruction.
    t.push_back(0xFFFE | static_cast<uint32_t>(words.size()) << 16);
    t.insert(t.end(), words);
    return *this;
  }
  // Closes a copy, so the assembler can go on adding instructions afterwards.
  std::vector<uint32_t> end() {
    std::vector<uint32_t> r = t;
    r.push_back(kEnd);
    return r;
  }

  std::vector<uint32_t> t;

 private:
  template <class List>
  Asm& emit(uint32_t op, const List& params, uint32_t control, bool predicated) {
    uint32_t len = 0;
    for (const Param& p : params) len += p.rel ? 2 : 1;
    // The length counts tokens, not parameters: a mov with one relative source has 3 and starts
    // 0x03000001. It must stay below 16, or it runs into the predicate flag at bit 28.
    t.push_back(op | control << 16 | len << 24 | (predicated ? 1u << 28 : 0));
    for (const Param& p : params) {
      t.push_back(p.token);
      if (p.rel) t.push_back(p.relToken);
    }
    return *this;
  }
};

}  // namespace shader_asm
