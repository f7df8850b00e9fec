// printf-style formatting into UTF-16 text. Numbers are formatted by the C library into
// ASCII and widened; %s takes UTF-16 strings.
#include <cstdio>
#include <cstring>
#include <string>
#include "script/sqstdlib.h"

namespace {
// len counts every unit offered, stored or not, so the caller learns the full length even when the
// buffer is too small. With cap 4, "hello" stores "hel" and len ends at 5.
struct Out {
  SQChar* buf;
  SQInteger cap;
  SQInteger len = 0;
  void Put(SQChar c) {
    if (len + 1 < cap) buf[len] = c;
    len++;
  }
};
}  // namespace

SQInteger sqstd_vformat(SQChar* buf, SQInteger cap, const SQChar* fmt, va_list ap) {
  Out out{buf, cap};
  for (const SQChar* p = fmt; *p; p++) {
    if (*p != '%') {
      out.Put(*p);
      continue;
    }
    p++;
    if (*p == '%') {
      out.Put('%');
      continue;
    }
    // flags, width, precision
    std::string spec = "%";
    bool left = false;
    while (*p == '-' || *p == '+' || *p == ' ' || *p == '#' || *p == '0') {
      if (*p == '-') left = true;
      spec.push_back((char)*p++);
    }
    int width = -1, prec = -1;
    if (*p == '*') {
      width = va_arg(ap, int);
      if (width < 0) {
        // As in C, a negative '*' width means left alignment within the positive width.
        left = true;
        width = -width;
        spec.push_back('-');
      }
      spec += std::to_string(width);
      p++;
    } else {
      while (*p >= '0' && *p <= '9') {
        width = (width < 0 ? 0 : width) * 10 + (*p - '0');
        spec.push_back((char)*p++);
      }
    }
    if (*p == '.') {
      spec.push_back('.');
      p++;
      prec = 0;
      if (*p == '*') {
        prec = va_arg(ap, int);
        spec += std::to_string(prec);
        p++;
      } else {
        while (*p >= '0' && *p <= '9') {
          prec = prec * 10 + (*p - '0');
          spec.push_back((char)*p++);
        }
      }
    }
    // Length letters are swallowed here and only l is put back, for the integer conversions, so
    // that snprintf reads the argument with the same type that va_arg fetches.
    bool islong = false;
    while (*p == 'l' || *p == 'h' || *p == 'L') {
      if (*p == 'l') islong = true;
      p++;
    }
    char tmp[512];
    switch (*p) {
      case 's': case 'S': {
        const SQChar* s = va_arg(ap, const SQChar*);
        if (!s) s = u"(null)";
        // A precision caps the units taken and the width then pads: "%5.2s" with u"abc" gives
        // three spaces and "ab".
        SQInteger n = 0;
        while (s[n] && (prec < 0 || n < prec)) n++;
        SQInteger pad = width > n ? width - n : 0;
        if (!left)
          for (SQInteger i = 0; i < pad; i++) out.Put(' ');
        for (SQInteger i = 0; i < n; i++) out.Put(s[i]);
        if (left)
          for (SQInteger i = 0; i < pad; i++) out.Put(' ');
        continue;
      }
      case 'c': {
        SQChar c = (SQChar)va_arg(ap, int);
        SQInteger pad = width > 1 ? width - 1 : 0;
        if (!left)
          for (SQInteger i = 0; i < pad; i++) out.Put(' ');
        out.Put(c);
        if (left)
          for (SQInteger i = 0; i < pad; i++) out.Put(' ');
        continue;
      }
      case 'd': case 'i': case 'u': case 'x': case 'X': case 'o': {
        if (islong) spec.push_back('l');
        spec.push_back((char)*p);
        if (islong)
          std::snprintf(tmp, sizeof tmp, spec.c_str(), va_arg(ap, long));
        else
          std::snprintf(tmp, sizeof tmp, spec.c_str(), va_arg(ap, int));
        break;
      }
      case 'f': case 'F': case 'e': case 'E': case 'g': case 'G': {
        spec.push_back((char)*p);
        std::snprintf(tmp, sizeof tmp, spec.c_str(), va_arg(ap, double));
        break;
      }
      case 'p': {
        std::snprintf(tmp, sizeof tmp, "%p", va_arg(ap, void*));
        break;
      }
      // The text ended inside a conversion. Stepping back lets the loop's own p++ land on the
      // terminator again, which ends the loop.
      case 0: p--; continue;
      default:
        // An unknown letter is echoed after a '%' without its flags or width, so "%5q" prints
        // "%q".
        out.Put('%');
        out.Put(*p);
        continue;
    }
    for (char* c = tmp; *c; c++) out.Put((SQChar)(unsigned char)*c);
  }
  // Put left the last place free, so the terminator goes right after the text, or at cap - 1 when
  // the text was cut. The returned length leaves out the terminator; a result of cap or more means
  // truncation.
  if (cap > 0) buf[out.len < cap ? out.len : cap - 1] = 0;
  return out.len;
}

SQInteger sqstd_sformat(SQChar* buf, SQInteger cap, const SQChar* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  SQInteger n = sqstd_vformat(buf, cap, fmt, ap);
  va_end(ap);
  return n;
}
