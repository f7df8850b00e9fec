/*
 * Keeps one process-wide text attribute and turns each change of it into an ANSI colour sequence
 * on standard output while colours are on. A forced setting, if there is one, decides that before
 * the terminal test does.
 */
#include "platform/console.h"

#include <cstdio>
#include <optional>
#include <unistd.h>

namespace plat {

namespace {

uint16_t g_attribute = kConsoleDefaultAttribute;
std::optional<bool> g_forced;

bool coloursOn() {
  if (g_forced) return *g_forced;
  return isatty(fileno(stdout)) != 0;
}

// Console colour bits (blue 1, green 2, red 4) to the ANSI colour number (red 1,
// green 2, blue 4).
int ansiColour(unsigned bits) { return ((bits & 4) ? 1 : 0) | (bits & 2) | ((bits & 1) ? 4 : 0); }

}  // namespace

uint16_t consoleTextAttribute() { return g_attribute; }

// 0x1F splits into fg 15 and bg 1, giving 90 + 7 and 40 + 4, so "\x1b[97;44m". The view points
// into the caller's buffer.
std::string_view consoleColourSequence(uint16_t attribute, char (&buffer)[24]) {
  const unsigned fg = attribute & 0x0F, bg = (attribute >> 4) & 0x0F;
  const int fgCode = ((fg & 8) ? 90 : 30) + ansiColour(fg);
  const int bgCode = ((bg & 8) ? 100 : 40) + ansiColour(bg);
  const int n = std::snprintf(buffer, sizeof buffer, "\x1b[%d;%dm", fgCode, bgCode);
  return std::string_view(buffer, n > 0 ? size_t(n) : 0);
}

void setConsoleTextAttribute(uint16_t attribute) {
  g_attribute = attribute;
  // The attribute is stored even with colours off, so consoleTextAttribute still reports it.
  if (!coloursOn()) return;
  char buffer[24];
  const std::string_view seq = attribute == kConsoleDefaultAttribute ? std::string_view("\x1b[0m")
                                                                     : consoleColourSequence(attribute, buffer);
  std::fwrite(seq.data(), 1, seq.size(), stdout);
}

void consoleWrite(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void forceConsoleColours(bool on) { g_forced = on; }
void resetConsoleColours() { g_forced.reset(); }

}  // namespace plat
