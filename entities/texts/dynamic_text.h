// Floating texts over the world: name labels (a text with an optional health bar and a
// banner window above) and combat numbers that rise, drift, scale and fade over a short
// life. One process-wide object holds the text patterns of the game parameters
// ("dynamicText") and the live objects; entities create labels and numbers, and the
// frame updates and draws them all once (updateAll). Main thread only.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/math/color.h"
#include "core/math/vec.h"
#include "core/strings/safe_ptr.h"
#include "effects/curves/curve_data.h"

namespace refl {
class Archive;
}
class Control;
class Text;
class ProgressBar;
class SharedTexture;

class DynamicText {
 public:
  // One number style; the curves run over the life in percent (0 to 100).
  struct PatternNumeric {
    float time = 2;
    CurveDataBase<float> dx{0, -1e30f, 1e30f, true};
    CurveDataBase<float> dy{0, -1e30f, 1e30f, true};
    CurveDataBase<float> dz{0.5f, -1000, 1000, true};
    CurveDataBase<float> scale{1, 0, 10, false};
    CurveDataBase<float> alpha{1, 0, 1, false};
    CurveDataBase<Color4f> color{Color4f(1, 1, 1, 1), Color4f(0, 0, 0, 0), Color4f(1, 1, 1, 1), false};
    std::string texture;  // digit atlas under "textures/iface/"
    float space = 0;      // between digits, as a fraction of a digit width
    CurveDataBase<float> backgroundScale{1, -1e30f, 1e30f, false};
    CurveDataBase<float> backgroundAlpha{1, 0, 1, false};
    CurveDataBase<Color4f> backgroundColor{Color4f(1, 1, 1, 1), Color4f(0, 0, 0, 0), Color4f(1, 1, 1, 1), false};
    std::string backgroung;  // background picture under "textures/iface/"
    bool showZero = false;
    void serialize(refl::Archive& ar);
  };

  struct Numbers {
    PatternNumeric normal;
    PatternNumeric critical;
    PatternNumeric miss;
    PatternNumeric heal;
    PatternNumeric regen;
    void serialize(refl::Archive& ar);
  };

  // One label style.
  struct PatternText {
    std::string font;  // font alias; empty: the interface's default font
    bool useBar = true;
    Color4f outlineColor{0, 0, 0, 0.8f};
    float fadeTime = 1;
    std::int32_t bannerDy = 40;  // interface pixels, scaled
    void serialize(refl::Archive& ar);
  };

  struct Settings {
    Numbers my;
    Numbers enemy;
    PatternText chars;
    PatternText mobs;
    PatternText npc;
    PatternText iobj;
    PatternText items;
    PatternText barrels;
    PatternText barrelsShown;
    PatternText label;
    void serialize(refl::Archive& ar);
  };

  class Object : public SharedObject {
   public:
    // False: remove the object.
    virtual bool update(float dt) = 0;
    // Removed on the next update.
    virtual void kill() = 0;

    Vect3f position;
    float depth = 0;  // screen depth of the last draw, the sort key
    bool shown = false;

   protected:
    friend class DynamicText;
    DynamicText* owner_ = nullptr;
  };

  // A combat number.
  class SpriteInstance : public Object {
   public:
    struct Glyph {
      SharedRef<SharedTexture> texture;
      std::int32_t digit = -1;  // -1: the whole texture
      float x = 0;              // offset in glyph heights
      float y = 0;
    };

    SpriteInstance() = default;
    SpriteInstance(const PatternNumeric& pattern, const Vect3f& position, std::int32_t value);
    bool update(float dt) override;
    void kill() override { remaining = -1; }
    // The whole life done, the glyph offsets of a digit atlas that had not loaded at
    // creation are taken once it has.
    void placeDigits();
    // The position moved by the running offsets: dx across and dy along the push
    // direction (u, v), dz up.
    Vect3f currentPoint() const;
    // The glyphs' height in pixels at the clip w of the point: in the names' scale (the
    // interface's), not the screen's, so a number on a large screen does not cover them.
    float glyphHeight(float w) const;

    float rate = 0;  // percent of the life per second
    float remaining = 0;
    CurvePair<float> dx, dy, dz, scale, alpha;
    CurvePair<Color4f> color;
    std::vector<Glyph> glyphs;
    bool digitsPlaced = false;
    bool hasBackground = false;
    Glyph background;
    CurvePair<float> backgroundScale, backgroundAlpha;
    CurvePair<Color4f> backgroundColor;
    float pushU = 0;  // the push direction, set by the caller
    float pushV = 1;
    const PatternNumeric* pattern = nullptr;
    bool inert = false;  // the shared object given out while the list is full
  };

  // A name label.
  class MyText : public Object {
   public:
    MyText(DynamicText& owner, const std::u16string& text, const Vect3f& position, const PatternText& style,
           const Color4f& colour);
    ~MyText() override;
    bool update(float dt) override;
    void kill() override;
    // Lays the text out again with a new text and colour.
    void setText(const std::u16string& text, const Color4f& colour);
    // The owner's death: removed after the style's fade time (at once without one).
    void die();
    // Shows or hides the text and the bar; the interface's hover leaves them when hidden.
    void show(bool visible);

    SharedRef<Text> textControl;
    SharedRef<ProgressBar> progressBar;
    Color4f colour;
    std::int32_t fontSize = 0;  // 0: the style's own
    std::int64_t deathTime = -1;  // game clock; -1: never
    SafePtr<Control> banner;
    const PatternText* style = nullptr;
    std::u16string text;
    std::int32_t layoutScale = 0;
    // The corners of the top of the model the label names, at the label's height: the
    // label stands above the highest of them on the screen (the camera looks down on the
    // model, so its far side shows above its middle). Without them (a label on a bare
    // point) it stands on its point.
    std::array<Vect3f, 4> topCorners{};
    bool hasTop = false;

   private:
    void layout();
  };

  static constexpr std::size_t kMaxObjects = 300;

  DynamicText();
  ~DynamicText();

  // A new label, appended to the list.
  MyText* addLabel(const std::u16string& text, const Vect3f& position, const PatternText& style, const Color4f& colour);
  // A new number, appended to the list; with 300 or more objects live a shared inert one.
  SpriteInstance* addNumber(const PatternNumeric& pattern, const Vect3f& position, std::int32_t value);
  // Once per frame: every object updated (removed when it says so), the list sorted
  // farthest first (stable), the settings-edited mark cleared. Labels and numbers are
  // drawn only when their switch is on.
  void updateAll(bool drawLabels, bool drawNumbers);
  // The settings block of the game parameters; reading through an editing archive marks
  // the settings edited.
  void serializeSettings(refl::Archive& ar);

  Settings settings;
  std::vector<SharedRef<Object>> objects;
  bool settingsEdited = false;
  // The switches of the current update.
  bool drawingLabels = true;
  bool drawingNumbers = true;

 private:
  SharedRef<SpriteInstance> inert_;
};

// The process's floating texts (a static object, reset at shut-down).
DynamicText& GetDynamicText();
