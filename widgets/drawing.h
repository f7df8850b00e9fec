// Drawing shared by the widgets that paint themselves: the drawing resources (GDI+
// started once, the default fonts, the icon-bitmap cache, the button theme), system
// colours as GDI+ colours, the rounded-rectangle, check-box, mark and slider painters,
// and the colour routines.
//
// There is no visual-styles library on this platform: the theme record stays unloaded
// unless a test gives it entry points, so every themed drawing takes the classic path.
// Main thread only.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "platform/gdi.h"
#include "widgets/color.h"
#include "widgets/geometry.h"

namespace Gdiplus = plat::Gdiplus;

namespace ww {

class DrawingResources {
 public:
  struct IconLess {
    bool operator()(const Icon& a, const Icon& b) const { return std::less<const char* const*>()(a.source, b.source); }
  };
  // The decoded pixels and the bitmap made over them (the bitmap reads the entry's
  // pixel memory, so the entry keeps both).
  struct IconEntry {
    std::vector<Color> pixels;
    std::unique_ptr<Gdiplus::Bitmap> bitmap;
  };

  static DrawingResources& instance();

  // The first acquire starts GDI+ (and the theme library when there is one); each one
  // makes the default fonts again. A failed start-up counts nothing.
  void acquire();
  // Without a matching acquire nothing happens; the last release empties the fonts and
  // the icon cache and shuts GDI+ down.
  void release();
  void clearIconCache();

  void* buttonTheme = nullptr;
  std::map<Icon, IconEntry, IconLess> iconCache;  // keyed by the address of the line table
  uintptr_t gdiplusToken = 0;
  int useCount = 0;
};

// The visual-styles library's entry points, and the system check-mark bitmap.
struct ThemeLibrary {
  using IsAppThemedFn = int (*)();
  using OpenThemeDataFn = void* (*)(plat::WindowHandle window, const char16_t* classList);
  using CloseThemeDataFn = int (*)(void* theme);
  // Finds an entry point of the library by name; null when it has none.
  using Lookup = void* (*)(const char* name);

  static ThemeLibrary& instance();
  // Loads through the lookup (none on this platform: nothing loads). Fails, keeping
  // nothing, when any of the five entry points after IsAppThemed is missing.
  bool load(Lookup lookup = nullptr);
  void unload();
  bool loaded() const { return module != nullptr; }

  Lookup module = nullptr;
  IsAppThemedFn isAppThemed = nullptr;
  OpenThemeDataFn openThemeData = nullptr;
  void* drawThemeBackground = nullptr;
  CloseThemeDataFn closeThemeData = nullptr;
  void* drawThemeText = nullptr;
  void* getThemeBackgroundContentRect = nullptr;
  plat::HBITMAP checkBitmap = 0;  // OBM_CHECK
};

// The cached bitmap of an icon, made on first use; null when the icon cannot be parsed.
Gdiplus::Bitmap* iconBitmap(const Icon& icon);
// The built-in 16 x 16 check mark.
const Icon& checkMarkIcon();
bool themesActive();
// The current GDI+ fonts: null outside an acquire.
Gdiplus::Font* defaultFont();
Gdiplus::Font* defaultBoldFont();
Gdiplus::Color systemColor(int index);
Gdiplus::Rect toGdiplusRect(const Rect& rect);
Gdiplus::RectF toGdiplusRectF(const Rect& rect);

// A rounded rectangle of corner diameter d (limited to the rectangle) as one closed
// figure of four arcs.
void addRoundRectPath(Gdiplus::GraphicsPath& path, const Gdiplus::Rect& rect, int d);
void drawRoundRectangle(Gdiplus::Graphics& graphics, const Gdiplus::Brush& brush, const Gdiplus::Rect& rect,
                        const Gdiplus::Color& color, int radius);
// A 17 x 17 box centred in the rectangle, with the check mark when checked.
void drawCheckBox(Gdiplus::Graphics& graphics, const Gdiplus::Rect& rect, bool checked);
// 16-pixel marks centred in the rectangle.
void drawMixedCheckBox(plat::HDC dc, const plat::Rect& rect);
void drawRadioMark(Gdiplus::Graphics& graphics, const plat::Rect& rect, bool ticked);
void drawNotMark(Gdiplus::Graphics& graphics, const plat::Rect& rect, bool ticked);
void drawSliderBar(plat::HDC dc, const plat::Rect& rect, float position, bool focused);

// A window-system colour value: red in the low byte.
uint32_t toColorRef(const Color4c& color);
// Per channel a + t * (b - a), truncated.
Color4c mixColors(const Color4c& a, const Color4c& b, float t);

}  // namespace ww

// `low` when it is above the value, else the smaller of the value and `high`.
float ClampToRange(float value, float low, float high);
