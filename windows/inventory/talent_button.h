// The tooltip tags of buffs and talents and the talent tree's button.
//
// BuffTag and TalentTag answer every text tag of the control they are installed on (in
// practice the nameless "<>" of its hint) with the hint the "buff" or "talent" template
// builds. They keep no reference to the record: it is looked up on every build, so a hint
// always shows current values. A buff tag holds its entry weakly: the entity may drop its
// buffs (a death empties the list) while the icon is still hovered, and a tag whose entry
// is gone answers nothing.
//
// TalentButton is one talent of the abilities window's tree: its icon drawn through the
// talent shader, its level, a glow, a TalentTag for its hint; a left click asks the
// abilities window to raise the talent, a right release to lower it (unless the window
// locked lowering because deeper tiers depend on it).
//
// Main thread only.
#pragma once
#include <cstdint>
#include <memory>
#include <utility>

#include "entities/dynamic/model_instance_dynamic.h"
#include "interface/controls/button.h"

class PictureBox;
class Text;

class BuffTag : public TagTranslator {
 public:
  explicit BuffTag(std::weak_ptr<const model_instance_dynamic_c::Buff> entry) : entry(std::move(entry)) {}
  bool translate(const WideString& name, const WideString& value, WideString& output, Control* control) override;

  std::weak_ptr<const model_instance_dynamic_c::Buff> entry;
};

class TalentTag : public TagTranslator {
 public:
  TalentTag(std::uint32_t talentId, std::int32_t level) : talentId(talentId), level(level) {}
  bool translate(const WideString& name, const WideString& value, WideString& output, Control* control) override;

  std::uint32_t talentId;
  std::int32_t level;  // 0: not learned
};

class TalentButton : public Button {
 public:
  static constexpr char kLayout[] = "ui/forms/talentButton.panel";

  // Takes the place of the placeholder (its position, its place among its siblings); the
  // placeholder leaves its parent.
  TalentButton(Control* placeholder, std::uint32_t talentId, std::int32_t level);
  ~TalentButton() override;

  // The button's keys; its layout's children become its own, not its content's.
  void load(const LoadContext& context) override;
  // Hit inside the circle inscribed in the button.
  bool hitTest(Tvec<short, 2> point) override;
  // The glow unless disabled, the icon through the talent shader, the one state child.
  void renderSelf(Tvec<short, 2> screenPos) override;
  // The button's own handling, then a raise on a left click or a lowering on a right
  // release, while the abilities window is open.
  void onEvent(MouseEventType type, Tvec<short, 2> point) override;

  // The level shown (nothing for 0; green below the talent's highest level, white from
  // it) and the hint at that level.
  void setLevel(std::int32_t value);

  PictureBox* glow;
  PictureBox* icon;
  Text* levelText;
  SharedRef<SharedTexture> picture;  // the talent's icon
  std::int32_t level = 0;
  std::uint32_t talentId;
  bool lowerLocked = false;

  static constexpr int kShaderRow = 22;
};
