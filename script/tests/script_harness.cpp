/*
 * Runs Squirrel source for the tests and collects the text it prints, converting between the UTF-8
 * strings of the tests and the UTF-16 strings of the machine. The C callbacks receive only the
 * machine handle, so a static map leads from it to the Vm object whose out or err they append to.
 * The constructor fills that map and installs the callbacks; Run then compiles and calls a
 * program.
 */
#include "script/tests/script_harness.h"
#include <map>

namespace sqtest {

std::string Narrow(const std::u16string& s) {
  std::string r;
  for (size_t i = 0; i < s.size(); i++) {
    uint32_t c = s[i];
    // Joins a surrogate pair into one code point: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
    // 0x1F600. A high surrogate that ends the string stays as it is and takes three bytes.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size()) c = 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00);
    if (c < 0x80) {
      r.push_back((char)c);
    } else if (c < 0x800) {
      r.push_back((char)(0xC0 | (c >> 6)));
      r.push_back((char)(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      r.push_back((char)(0xE0 | (c >> 12)));
      r.push_back((char)(0x80 | ((c >> 6) & 0x3F)));
      r.push_back((char)(0x80 | (c & 0x3F)));
    } else {
      r.push_back((char)(0xF0 | (c >> 18)));
      r.push_back((char)(0x80 | ((c >> 12) & 0x3F)));
      r.push_back((char)(0x80 | ((c >> 6) & 0x3F)));
      r.push_back((char)(0x80 | (c & 0x3F)));
    }
  }
  return r;
}

std::u16string Widen(const std::string& s) {
  std::u16string r;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = (unsigned char)s[i];
    uint32_t cp;
    int n;
    if (c < 0x80) { cp = c; n = 1; }
    else if ((c >> 5) == 6) { cp = c & 0x1F; n = 2; }
    else if ((c >> 4) == 14) { cp = c & 0x0F; n = 3; }
    else { cp = c & 0x07; n = 4; }
    // The size check stops a sequence cut off at the end of the string from reading past it.
    for (int k = 1; k < n && i + k < s.size(); k++) cp = (cp << 6) | ((unsigned char)s[i + k] & 0x3F);
    i += n;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      r.push_back((char16_t)(0xD800 + (cp >> 10)));
      r.push_back((char16_t)(0xDC00 + (cp & 0x3FF)));
    } else {
      r.push_back((char16_t)cp);
    }
  }
  return r;
}

static std::map<HSQUIRRELVM, Vm*>& Registry() {
  static std::map<HSQUIRRELVM, Vm*> m;
  return m;
}

static void Append(HSQUIRRELVM v, bool iserr, const SQChar* fmt, va_list ap) {
  SQChar buf[4000];
  sqstd_vformat(buf, 4000, fmt, ap);
  Vm* vm = Registry()[v];
  (iserr ? vm->err : vm->out) += Narrow(buf);
}
static void PrintFn(HSQUIRRELVM v, const SQChar* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  Append(v, false, fmt, ap);
  va_end(ap);
}
static void ErrorFn(HSQUIRRELVM v, const SQChar* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  Append(v, true, fmt, ap);
  va_end(ap);
}
static void CompileErr(HSQUIRRELVM v, const SQChar* desc, const SQChar* src, SQInteger line, SQInteger col) {
  Registry()[v]->err += Narrow(src) + ":" + std::to_string(line) + ":" + std::to_string(col) + ": " + Narrow(desc) + "\n";
}
static SQInteger RuntimeErr(HSQUIRRELVM v) {
  const SQChar* s = nullptr;
  std::string msg = "error";
  // Slot 1 holds this and slot 2 the thrown value; one that is not a string is reported as plain
  // "error".
  if (sq_gettop(v) >= 2 && SQ_SUCCEEDED(sq_getstring(v, 2, &s))) msg = Narrow(s);
  Registry()[v]->err += "runtime: " + msg + "\n";
  return 0;
}

Vm::Vm() {
  v_ = sq_open(1024);
  Registry()[v_] = this;
  sq_setprintfunc(v_, PrintFn, ErrorFn);
  sq_setcompilererrorhandler(v_, CompileErr);
  sq_newclosure(v_, RuntimeErr, 0);
  sq_seterrorhandler(v_);
  sq_pushroottable(v_);
  sqstd_register_bloblib(v_);
  sqstd_register_mathlib(v_);
  sqstd_register_stringlib(v_);
  sq_pop(v_, 1);
}

Vm::~Vm() {
  // Closed before the map entry goes, so a callback that runs during the close still finds this
  // object.
  sq_close(v_);
  Registry().erase(v_);
}

bool Vm::Run(const std::string& source, const std::string& name) {
  std::u16string src = Widen(source), nm = Widen(name);
  SQInteger top = sq_gettop(v_);
  if (SQ_FAILED(sq_compilebuffer(v_, src.c_str(), (SQInteger)src.size(), nm.c_str(), SQTrue))) return false;
  sq_pushroottable(v_);
  bool ok = SQ_SUCCEEDED(sq_call(v_, 1, SQFalse, SQTrue));
  // sq_call leaves the closure on the stack, so the old top is restored after success and failure
  // alike.
  sq_settop(v_, top);
  return ok;
}

std::string Vm::lastError() const {
  sq_getlasterror(v_);
  const SQChar* s = nullptr;
  // Narrow copies the text before the pop, since s points into the string held on the stack.
  std::string r = SQ_SUCCEEDED(sq_getstring(v_, -1, &s)) ? Narrow(s) : "<non-string>";
  sq_pop(v_, 1);
  return r;
}

}  // namespace sqtest
