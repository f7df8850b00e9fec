// TargetInfo: the frame of one creature, its name, level and health. Three kinds: the
// player's own frame, the frame of the player's target and one frame per party member.
// The own and target frames own the cast bar of their creature ("cast" for the player's,
// "castTarget" for the target's) and step it from their own per-frame step. Their layout
// is the one the entity names (infoPanelName), "targetInfo" for an entity that names
// none; the own frame sits at the left edge, the target frame in the middle of the
// screen. A party frame shows its member's entity while it is near, else the member's
// record, at the place the session stacks it.
//
// Controls: "name", "level", "hp" (texts), "hpBar" (progress bar), "portrait_bg" (picture,
// frame 4 dead, 3 the player, 0 enemy, 2 party member or ally, 1 other), "icon_dead",
// "portrait" (a monster's picture, or the place of a character's portrait: a copy of the
// character's model drawn with the camera preset of its model), "ap" (the player's
// action points: per root class a panel of point pictures, frame 0 a point at hand,
// frame 1 a spent one),
// "buffs" (one panel per buff with an icon, from ui/forms/targetBuff.panel: "picture",
// "border", "stackCount", "text"; a row per buff kind, smaller kinds above).
//
// A right press opens the context menu: for another player's character whisper, friends,
// ignore, party invitation, duel and trade (disabled with a "!" when not possible now),
// guild invitation, inspection; for the player's own frame the party entries and the
// announcements.
//
// Main thread only.
#pragma once
#include <string>

#include "app/config/prm_records.h"
#include "core/strings/safe_ptr.h"
#include "interface/forms/dialog_actions.h"
#include "interface/forms/form_handle.h"
#include "interface/forms/popup_menu_handle.h"

class CastBar;
class CharPortrait;
struct PartyMember;
class model_instance_char_c;
class model_instance_mob_c;
class SessionEntity;

// The answer of an announcement prompt: CQ_BANNER_UPDATE with the text and the kind
// (1 party announcement, 2 announcement).
class BannerOp : public EditTextAction {
 public:
  explicit BannerOp(std::uint32_t kind) : kind(kind) {}
  void exec(const std::u16string& text) override;
  std::uint32_t kind;
};

class TargetInfo : public FormHandle, public PopupMenuHandle {
 public:
  // The form name of an entity's frame (its infoPanelName, or "targetInfo").
  static std::string FrameName(SessionEntity* entity);

  // Two portrait cameras are the same when the eight placement values each differ by
  // less than 0.001 and the field of view is equal.
  static bool sameTarget(const PrmPortrait& a, const PrmPortrait& b);

  // The layout of a party member's frame: "partyInfoSmall" for a party of 5 or more,
  // else "partyInfoBig".
  static std::string PartyFrameName();

  // Built hidden, its cast bar registered with the session. A character gets its
  // portrait; a character or a monster answers the hint tags of the frame.
  TargetInfo(SessionEntity* entity, bool targetFrame);
  // A party member's frame: built hidden, without a cast bar; it shows the member's
  // entity while it is among the current entities (not in the small layout), else the
  // member's record, and removes itself once the record is gone.
  explicit TargetInfo(std::uint32_t memberId);
  // Removes the cast bar and the portrait from the interface.
  ~TargetInfo() override;

  // Shows the frame and its creature; a frame whose creature is gone removes itself.
  bool windowQuant() override;
  // The buff panels of the frame's entity (any other entity is ignored): with rebuild
  // the panels are made again from the entity's buffs; the remaining times always.
  void buildBuffs(SessionEntity* shown, bool rebuild);

  // A party frame then takes its design position at the interface scale.
  void updatePosition(int previousScale) override;
  // A right press opens the context menu; a left press on a member's frame targets the
  // member when near, on the player's own frame the player; then as the window's.
  bool mouseEvent(MouseEventType type, Tvec<short, 2> point, bool hit) override;
  // Fills menuItems for the frame's entity as it is now (localized texts).
  void buildMenu();
  // The action of the chosen entry of menuItems.
  void menuNotifier(std::int32_t index);

  // The creature shown: the frame's entity, or a party member's among the current
  // entities; null when none.
  SessionEntity* creature() const;

  SafePtr<SessionEntity> entity;
  std::uint32_t memberId = 0;  // a party frame's member; 0 for the other frames
  SafePtr<CharPortrait> portrait;
  PrmPortrait portraitPreset;  // the camera the portrait draws with
  SafePtr<CastBar> castBar;

 private:
  // The member's online, leader and class marks; with recordView also name, health,
  // mana, death and (not in the small layout) level and background from the record.
  void showRecord(const PartyMember& record, bool recordView);
  // Name, level, health, background and death icon of the creature.
  void showCreature(SessionEntity& creature);
  // A character's class icon, mana or energy, name colour (others) or leader mark (the
  // player), the faded bars of a member out of reach.
  void showCharacter(model_instance_char_c& character);
  // The player's action points in the panel of its root class.
  void showActionPoints(model_instance_char_c& hero);
  // A portrait of the character on the frame's "portrait" place (none without one).
  void makePortrait(model_instance_char_c& character);
  // A monster's level background, race, elements and (grade 3) threat bar.
  void showMonster(model_instance_mob_c& mob);
};
