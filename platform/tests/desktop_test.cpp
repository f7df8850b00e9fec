// What the desktop's popup menus and file dialogs read from their requests, and that they
// stay away where the display is not a real one.
#include "platform/desktop.h"

#include <gtest/gtest.h>

#include "platform/screen.h"
#include "platform/text.h"

namespace {

using namespace plat;

// Checks how item text splits at the first tab into label and shortcut. The mnemonic comes back in
// lower case, and the underlined position counts in the finished label: "Salt && &Pepper" becomes
// "Salt & Pepper", with the P at index 7. Without a marked letter the pair is 0 and -1.
TEST(DesktopMenuLabel, TheMarksTheShortcutAndTheUnderlinedLetter) {
  struct Case {
    std::u16string text, label;
    char16_t mnemonic;
    int underlined;
    std::u16string shortcut;
  };
  const Case cases[] = {
      {u"&Open", u"Open", u'o', 0, u""},
      {u"Sa&ve\tCtrl+S", u"Save", u'v', 2, u"Ctrl+S"},
      {u"Salt && &Pepper", u"Salt & Pepper", u'p', 7, u""},
      {u"&Первый", u"Первый", u'п', 0, u""},
      {u"A&b&c", u"Abc", u'b', 1, u""},  // the first mark underlines
      {u"Plain\tTab\tTwice", u"Plain", 0, -1, u"Tab\tTwice"},
      {u"Trailing&", u"Trailing", 0, -1, u""},
      {u"", u"", 0, -1, u""},
  };
  for (const Case& c : cases) {
    const MenuLabel got = parseMenuLabel(c.text);
    EXPECT_EQ(got.label, c.label);
    EXPECT_EQ(got.mnemonic, c.mnemonic);
    EXPECT_EQ(got.underlined, c.underlined);
    EXPECT_EQ(got.shortcut, c.shortcut);
  }
}

// A list is split at semicolons, a blank after one is ignored, and case is folded for Cyrillic
// too. A list with no pattern in it, "" or ";;", matches nothing rather than everything.
TEST(DesktopFileFilter, PatternsMatchAsTheFolderSearchesDo) {
  struct Case {
    std::u16string patterns, name;
    bool match;
  };
  const Case cases[] = {
      {u"*.txt", u"notes.txt", true},        {u"*.txt", u"NOTES.TXT", true},
      {u"*.txt", u"notes.txt.bak", false},   {u"*.dds;*.tga", u"sky.tga", true},
      {u"*.dds; *.tga", u"sky.TGA", true},   {u"*.dds;*.tga", u"sky.png", false},
      {u"*.*", u"README", true},             {u"*", u"a.b.c", true},
      {u"map??.prm", u"map01.prm", true},    {u"map??.prm", u"map1.prm", false},
      {u"*.карта", u"город.КАРТА", true},    {u"", u"anything", false},
      {u";;", u"anything", false},
  };
  for (const Case& c : cases) EXPECT_EQ(filterMatches(c.patterns, c.name), c.match) << utf16ToUtf8(c.patterns);
}

TEST(DesktopWindows, NotUsedWithoutARealDisplay) {
  // Remembered so that the second half opens and closes only a screen of its own; one that was
  // already open is left alone.
  const bool wasOpen = screenOpen();
  EXPECT_FALSE(desktopReady()) << "the screen service is closed";
  // A display that needs no X server is no desktop either.
  if (!wasOpen && openScreen("offscreen")) {
    EXPECT_FALSE(desktopReady());
    // An empty optional means the desktop did not take the request at all, which differs from a
    // menu or dialog the user cancelled.
    EXPECT_FALSE(desktopTrackPopup({}, Point{0, 0}).has_value());
    EXPECT_FALSE(desktopFileDialog(FileDialogRequest{}).has_value());
    closeScreen();
  }
}

}  // namespace
