/*
 * Redraws a creature's frame on every step and turns presses on it into targeting, menus and
 * requests. windowQuant finds the creature and, for a party frame, the session's record of the
 * member, then passes them to showRecord and showCreature, which goes on to showCharacter or
 * showMonster. Controls are looked up by name and skipped when absent, so the same code serves
 * different layouts. The step refreshes only the times of the buff panels; a changed buff list
 * needs buildBuffs with rebuild. buildMenu fills menuItems, and menuNotifier picks the action by
 * the text at the chosen index.
 */
#include "windows/inventory/target_info.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <map>
#include <set>
#include <vector>

#include "app/config/prm.h"
#include "app/localization/localization.h"
#include "entities/chars/model_instance_char.h"
#include "entities/mob/model_instance_mob.h"
#include "interface/forms/text_helpers.h"
#include "logic/records/creatures.h"
#include "entities/player/model_instance_player.h"
#include "net/link/message_ids.h"
#include "net/link/packet.h"
#include "net/session/account_config.h"
#include "core/strings/tstring.h"
#include "core/math/float_math.h"
#include "core/util/format.h"

#include "entities/dynamic/model_instance_dynamic.h"
#include "interface/controls/panel.h"
#include "interface/controls/text.h"
#include "interface/text/markup.h"
#include "interface/skin/picture_box.h"
#include "interface/core/ui.h"
#include "net/session/client.h"
#include "logic/records/abilities.h"
#include "logic/storage/logic_storage.h"
#include "windows/inventory/cast_bar.h"
#include "windows/inventory/char_portrait.h"
#include "windows/inventory/player_items.h"
#include "windows/inventory/talent_button.h"

namespace {

// Frames count row by row: with 3 columns, frame 4 is column 1, row 1. A column count of 0 is
// taken as 1, which keeps the division valid.
void showCell(PictureBox& picture, int frame) {
  const int columns = std::max<int>(picture.cell[2], 1);
  picture.cell[0] = static_cast<short>(frame % columns);
  picture.cell[1] = static_cast<short>(frame / columns);
}

// A child that is missing or no PictureBox is passed over, so callers need not know which pictures
// a layout has.
void showFrame(Control& window, const char* child, int frame) {
  if (auto* picture = dynamic_cast<PictureBox*>(window.findChild(child, false))) showCell(*picture, frame);
}

// The class a class descends from (itself for a root class).
const logic_char_class* rootClass(const logic_char_class* root) {
  // The depth limit ends the walk when parent links form a loop longer than a class naming itself.
  // A parent id without a record makes the result null, so callers must check it.
  for (int depth = 0; root && root->parentId && root->parentId != root->id && depth < 16; ++depth)
    root = findCharClass(root->parentId);
  return root;
}

// Mana shows on "spBar" for the root class "Mage", energy on "energyBar" for every other.
void showManaBar(Control& window, const logic_char_class* charClass, float fraction, float alpha) {
  const logic_char_class* root = rootClass(charClass);
  // An unknown class has no root here and falls to the energy bar.
  const bool mage = root && root->sysName == "Mage";
  // The other bar is hidden on each call, since a layout may hold both and the class shown can
  // change.
  if (Control* other = window.findChild(mage ? "energyBar" : "spBar", false)) other->setVisible(false);
  if (auto* bar = dynamic_cast<ProgressBar*>(window.findChild(mage ? "spBar" : "energyBar", false))) {
    bar->setProgress(fraction);
    bar->setAlpha(alpha);
    bar->setVisible(true);
  }
}

// A maximum of 0 gives an empty bar instead of a division by zero. Both sides become float before
// dividing, so 30 of 120 is 0.25 and not 0.
float fractionOf(std::int64_t value, std::int64_t maximum) {
  return maximum ? static_cast<float>(value) / static_cast<float>(maximum) : 0.0f;
}

// Answers the hint tags of a frame with the values of the creature it shows now.
class EntityTag final : public TagTranslator {
 public:
  explicit EntityTag(TargetInfo* frame) : frame_(frame) {}
  bool translate(const WideString& name, const WideString&, WideString& output, Control*) override {
    // The creature is asked for at the moment of the hint, so a party frame answers for whichever
    // entity its member has now. Without a creature or a known tag name the result is false and
    // output stays untouched.
    auto* frame = dynamic_cast<TargetInfo*>(frame_.get());
    auto* shown = dynamic_cast<model_instance_dynamic_c*>(frame ? frame->creature() : nullptr);
    std::u16string text;
    if (!shown || !shown->infoValue(std::string(ToUtf8(name).view()), text)) return false;
    output = WideString(std::u16string_view(text));
    return true;
  }

 private:
  SafePtr<Control> frame_;
};

void setText(Control& window, const char* child, std::u16string_view text) {
  if (auto* t = dynamic_cast<Text*>(window.findChild(child, false))) t->setText(text, false);
}

// The characters are copied into a string of their own, because the view points into a formatted
// temporary that ends with this statement.
std::u16string number(std::int64_t value) { return std::u16string(formatFloat(static_cast<double>(value), 0).view()); }

constexpr char kBuffPanel[] = "ui/forms/targetBuff.panel";
// Options bit of a logic buff: no remaining time shown.
constexpr std::int32_t kBuffNoTime = 1 << 6;

// The buffs of an entity that get a panel (their logic buff has an icon), in list order.
std::vector<std::pair<model_instance_dynamic_c::BuffPtr, const logic_buff*>> shownBuffs(
    const model_instance_dynamic_c& entity) {
  // Null entries, unknown buff ids and buffs without an icon are left out. buildBuffs uses this
  // same selection to create panels and later to update their times, so both passes must filter
  // and order alike.
  std::vector<std::pair<model_instance_dynamic_c::BuffPtr, const logic_buff*>> out;
  for (const auto& entry : entity.buffs) {
    const logic_buff* record = entry ? findBuff(static_cast<std::uint32_t>(entry->buffId)) : nullptr;
    if (record && !record->icon.empty()) out.emplace_back(entry, record);
  }
  return out;
}

}  // namespace

// A null entity fails the cast and gets "targetInfo" as well. The method is static because the
// constructor needs the name before the object exists.
std::string TargetInfo::FrameName(SessionEntity* entity) {
  auto* dynamic = dynamic_cast<model_instance_dynamic_c*>(entity);
  std::string name = dynamic ? dynamic->infoPanelName() : std::string();
  return name.empty() ? std::string("targetInfo") : name;
}

bool TargetInfo::sameTarget(const PrmPortrait& a, const PrmPortrait& b) {
  const float placement[][2] = {{a.psi, b.psi}, {a.theta, b.theta}, {a.distance, b.distance},
                                {a.x, b.x},     {a.y, b.y},         {a.z, b.z},
                                {a.px, b.px},   {a.py, b.py}};
  // Written as "not less than", so a NaN on either side counts as a difference; a plain "greater
  // or equal" test would let it pass as equal.
  for (const auto& [left, right] : placement)
    if (!(std::fabs(left - right) < 0.001f)) return false;
  return a.FOV == b.FOV;
}

// Built laid out at the interface's scale (its bars' skins prepared), then placed by its
// anchor.
TargetInfo::TargetInfo(SessionEntity* shown, bool targetFrame) : FormHandle(FrameName(shown), true), entity(shown) {
  // The anchor is a percentage of the screen width and must be set before updatePosition places
  // the frame by it.
  anchors[0] = targetFrame ? 50 : 0;
  updatePosition(0);
  if (auto* character = dynamic_cast<model_instance_char_c*>(shown)) makePortrait(*character);
  if (shown && (isCharacterType(shown->typeWord()) || shown->typeWord() == kTypeMob)) tagTranslator = new EntityTag(this);
  // A creature that is no character shows its picture (a monster's record names it).
  if (shown && !isCharacterType(shown->typeWord())) {
    const auto* mob = dynamic_cast<model_instance_mob_c*>(shown);
    // An empty name, or a creature that is no monster, ends up with default.png.
    const std::u16string picture = mob && mob->record ? mob->record->portrait : std::u16string();
    const std::string path = "ui/images/portraits/" +
                             (picture.empty() ? std::string("default.png") : std::string(ToUtf8(TString<char16_t>(picture)).view()));
    if (auto* portrait = dynamic_cast<PictureBox*>(findChild("portrait", true))) portrait->setImage(path.c_str(), false, true);
  }
  auto* bar = new CastBar(targetFrame);
  castBar = bar;
  if (Client* session = currentClient())
    session->addForm(bar);
  // Works only because entity was already set in the initializer list: buildBuffs ignores any
  // creature other than that one.
  buildBuffs(shown, true);
  // The frame stays hidden until the first windowQuant has something to fill it with.
  show(false);
}

std::string TargetInfo::PartyFrameName() {
  Client* session = currentClient();
  // The layout is chosen once, when the frame is built; a later change of the party's size does
  // not alter an existing frame.
  return session && session->party.size() >= 5 ? "partyInfoSmall" : "partyInfoBig";
}

// entity stays empty in a party frame. creature() therefore goes by memberId, and buildBuffs
// returns early, so these frames get no buff panels.
TargetInfo::TargetInfo(std::uint32_t member) : FormHandle(PartyFrameName(), true), memberId(member) {
  updatePosition(ui().scale);
  show(false);
}

void TargetInfo::updatePosition(int previousScale) {
  FormHandle::updatePosition(previousScale);
  // Overrides the anchored place the base has just computed, so it has to come second. memberId is
  // set in the initializer list, hence this already applies to the call in the constructor.
  if (memberId) pos = ui().scaleByPercent(designPos);
}

// A member is looked up by id on every call and not remembered, because its entity can leave the
// location and come back as another object.
SessionEntity* TargetInfo::creature() const {
  if (!memberId) return entity.get();
  SessionLocation* location = locationHolder().current();
  return location ? location->findObject(memberId) : nullptr;
}

void TargetInfo::makePortrait(model_instance_char_c& character) {
  Control* place = findChild("portrait", true);
  if (!place) return;
  // The preset is filled before the portrait is made, since the portrait receives its address and
  // not a copy. A character without a model uses the preset for uid 0.
  portraitPreset = prm().portraitFor(character.model ? static_cast<int>(character.model->uid) : 0, true);
  portrait = new CharPortrait(&character, *place, &portraitPreset, true, false);  // takes its place in the tree
}

// The menu closes first because its callback holds this frame's pointer. The cast bar was added to
// the session, not to this frame, so it must be taken out by hand. The portrait cannot wait for
// the base destructor either: portraitPreset, a member of this class, is destroyed before the base
// is.
TargetInfo::~TargetInfo() {
  closeMenu();
  if (CastBar* bar = castBar.get())
    if (Control* p = bar->parent()) p->removeChild(bar);
  // The portrait goes before the preset it draws with.
  if (CharPortrait* shown = portrait.get())
    if (Control* p = shown->parent()) p->removeChild(shown);
}

bool TargetInfo::windowQuant() {
  if (!FormHandle::windowQuant() || !parent()) return false;
  show(true);
  SessionEntity* creature = this->creature();
  Client* session = currentClient();
  // Stays null for the player's own and the target frame, so there the creature alone decides
  // whether the frame lives on. A party frame outlasts its member's entity through this record.
  const PartyMember* record = memberId && session ? session->findPartyMember(memberId) : nullptr;
  if (!creature && !record) {
    // The creature is gone or the member left: the frame goes with them.
    if (Control* p = parent()) p->removeChild(this);
    // Returns at once, so nothing of the frame is touched after its removal.
    return false;
  }
  // The small layout draws from the record even when the member is near. In the big one a near
  // member gets only its marks from the record, and showCreature fills in the rest.
  const bool small = name.view() == "partyInfoSmall";
  if (record) showRecord(*record, small || !creature);
  if (creature && !small) showCreature(*creature);
  buildBuffs(creature, false);
  if (CastBar* bar = castBar.get()) bar->windowQuant();
  return true;
}

void TargetInfo::showRecord(const PartyMember& record, bool recordView) {
  // record.value packs three things: the class id in bits 0 to 15, the level in bits 16 to 23 and
  // a state in bits 24 to 27, where 2 means online. For example 0x02090001 is an online member of
  // class 1 at level 9, whose class icon is frame 0.
  const bool online = ((record.value >> 24) & 0xF) == 2;
  if (Control* icon = findChild("icon_disconnect", false)) icon->setVisible(!online);
  if (Control* icon = findChild("icon_leader", false)) icon->setVisible((record.flags & PartyMember::kLeader) != 0);
  showFrame(*this, "classIcon", static_cast<int>(record.value & 0xFFFF) - 1);
  if (!recordView) return;
  // The member's name (a server text, shown literally) in the party colour.
  if (auto* t = dynamic_cast<Text*>(findChild("name", false)))
    t->setText(ColorTagFromColor4f(prm().charNameColors[1], u"color") + EscapeMarkup(record.name) + u"</color>", false);
  // A member flagged as far has its bars faded to 0.3; the texts keep their full strength.
  const float alpha = (record.flags & PartyMember::kFar) ? 0.3f : 1.0f;
  if (auto* bar = dynamic_cast<ProgressBar*>(findChild("hpBar", false))) {
    bar->setProgress(fractionOf(record.hp, record.hp2));
    bar->setAlpha(alpha);
  }
  setText(*this, "hp", number(record.hp) + u"/" + number(record.hp2));
  showManaBar(*this, findCharClass(record.value & 0xFFFF), fractionOf(record.sp, record.sp2), alpha);
  setText(*this, "sp", number(record.sp) + u"/" + number(record.sp2));
  // The record has no separate alive flag, so zero health alone marks the member dead, both here
  // and in the background below.
  if (Control* dead = findChild("icon_dead", false)) dead->setVisible(record.hp == 0);
  if (name.view() != "partyInfoSmall") {
    setText(*this, "level", number((record.value >> 16) & 0xFF));
    showFrame(*this, "portrait_bg", record.hp == 0 ? 4 : 2);
  }
}

void TargetInfo::showCreature(SessionEntity& shownCreature) {
  SessionEntity* creature = &shownCreature;
  Client* session = currentClient();
  if (auto* t = dynamic_cast<Text*>(findChild("name", false))) t->setText(creature->name(), true);  // server text
  setText(*this, "level", number(creature->level()));
  const bool alive = (creature->stateFlags() & kEntityAlive) != 0;
  auto* dynamic = dynamic_cast<model_instance_dynamic_c*>(creature);
  const std::int32_t maximum = dynamic ? dynamic->maxHp : 0;
  // A living creature shows at least 1 health, so hp 0 with the alive flag set reads "1/500" and
  // not "0/500". Without the flag the value is 0, whatever hp says.
  const std::int32_t health = alive ? std::max<std::int32_t>(dynamic ? dynamic->hp : 0, 1) : 0;
  setText(*this, "hp", number(health) + u"/" + number(maximum));
  if (auto* bar = dynamic_cast<ProgressBar*>(findChild("hpBar", false))) bar->setProgress(fractionOf(health, maximum));
  const std::uint32_t relation = creature->displayState();
  // The order of the tests sets the priority: death beats everything, the player beats any
  // relation, and bit 0x8 beats 0x6. A relation of 0xA therefore gives background 0, not 2.
  int background = 1;
  if (!alive)
    background = 4;
  else if (session && creature == static_cast<SessionEntity*>(session->playerModel()))
    background = 3;
  else if (relation & 0x8u)
    background = 0;
  else if (relation & 0x6u)
    background = 2;
  showFrame(*this, "portrait_bg", background);
  if (Control* dead = findChild("icon_dead", false)) dead->setVisible(!alive);
  // Comes before the portrait check below, because showCharacter may create the portrait or give
  // it a new source.
  if (auto* character = dynamic_cast<model_instance_char_c*>(creature)) showCharacter(*character);
  if (auto* mob = dynamic_cast<model_instance_mob_c*>(creature)) showMonster(*mob);
  // The camera follows the preset of the creature's model.
  if (portrait && dynamic) {
    const PrmPortrait& wanted = prm().portraitFor(dynamic->model ? static_cast<int>(dynamic->model->uid) : 0, true);
    // Assigned in place: the portrait holds the address of portraitPreset, so it sees the new
    // camera without being told.
    if (!sameTarget(portraitPreset, wanted)) portraitPreset = wanted;
  }
}

void TargetInfo::showMonster(model_instance_mob_c& mob) {
  Client* session = currentClient();
  SessionEntity* hero = session ? static_cast<SessionEntity*>(session->playerModel()) : nullptr;
  // Both levels become int first, so a weaker monster gives a negative difference. Without a hero
  // the difference is the monster's own level.
  const int difference = static_cast<int>(mob.level()) - static_cast<int>(hero ? hero->level() : 0);
  // The first entry covering the difference; none leaves the picture as it is.
  for (const auto& [atLeast, frame] : prm().mobLevelBg)
    if (atLeast >= difference) {
      showFrame(*this, "level_bg", frame);
      break;
    }
  const logic_mob* record = mob.record;
  if (!record) return;
  showFrame(*this, "race", record->raceId);
  // All three pictures get the same element; elementLevel says how many are seen. Level 2 shows
  // element1 and element2 and hides element3.
  for (int i = 1; i <= 3; ++i) {
    const std::string element = "element" + std::to_string(i);
    showFrame(*this, element.c_str(), static_cast<int>(record->element));
    if (Control* picture = findChild(element, false)) picture->setVisible(i <= record->elementLevel);
  }
  if (record->grade != 3) return;
  static constexpr const char* kThreatBars[] = {"threatBar0", "threatBar1", "threatBar2"};
  // All three bars are hidden before one is chosen, so a threat that crosses a limit leaves no
  // earlier bar behind, and a threat of 0 shows none.
  for (const char* bar : kThreatBars)
    if (Control* c = findChild(bar, false)) c->setVisible(false);
  const int threat = mob.threat;
  if (threat == 0) return;
  // The first bar covers values up to and including threatLow, the second those above it up to
  // 100, the third those from 101.
  const char* shown = threat <= prm().threatLow ? kThreatBars[0] : threat > 100 ? kThreatBars[2] : kThreatBars[1];
  if (auto* bar = dynamic_cast<ProgressBar*>(findChild(shown, false))) {
    bar->setProgress(prm().threatMax ? static_cast<float>(threat) / static_cast<float>(prm().threatMax) : 0.0f);
    bar->setVisible(true);
  }
}

void TargetInfo::showCharacter(model_instance_char_c& character) {
  Client* session = currentClient();
  // Without a session self is false, and the character is then drawn like any other, with neither
  // action points nor a leader mark.
  const bool self = session && &character == dynamic_cast<model_instance_char_c*>(session->playerModel());
  const PartyMember* record = session ? session->findPartyMember(character.serverId()) : nullptr;
  // The fade is for other party members only; the player's own bars stay solid even if its record
  // carries the far flag.
  const float alpha = !self && record && (record->flags & PartyMember::kFar) ? 0.3f : 1.0f;
  auto* hpBar = dynamic_cast<ProgressBar*>(findChild("hpBar", false));
  if (hpBar) hpBar->setAlpha(alpha);
  if (self) {
    showActionPoints(character);
    if (Control* icon = findChild("icon_leader", false))
      icon->setVisible(record && (record->flags & PartyMember::kLeader));
  } else if (auto* label = dynamic_cast<Text*>(findChild("name", false))) {
    const std::uint32_t relation = character.relationFlags;
    // Bit 0x8 wins over 0x2, as it does for the background. Bit 0x4 alone changes nothing here, so
    // such a character keeps name colour 0.
    label->colour = prm().charNameColors[(relation & 0x8u) ? 2 : (relation & 0x2u) ? 1 : 0].argb();
  }
  showFrame(*this, "classIcon", static_cast<int>(character.charClass ? character.charClass->id : 0) - 1);
  setText(*this, "sp", number(character.sp) + u"/" + number(character.maxSp));
  showManaBar(*this, character.charClass, fractionOf(character.sp, character.maxSp), alpha);
  // A party frame is built without a portrait and gets one the first time its member is near.
  // Later the source is replaced only when the entity is a different object, not on every step.
  if (!portrait)
    makePortrait(character);
  else if (portrait->source.get() != static_cast<model_instance_c*>(&character))
    portrait->setSource(&character);
}

void TargetInfo::showActionPoints(model_instance_char_c& hero) {
  const auto value = [&hero](std::size_t index) { return hero.valueParts[index].effective(); };
  // The fourth value is a lower bound for the sum of the other three: parts 2, 1 and 0 against 4
  // give 4, against 1 they give 3. The maximum below follows the same rule with its own four
  // values.
  const int current = FloatToIntTrunc(std::max(value(75) + value(76) + value(77), value(78)));
  const int maximum = FloatToIntTrunc(std::max(value(120) + value(121) + value(122), value(123)));
  const logic_char_class* root = rootClass(hero.charClass);
  Control* points = findChild("ap", true);
  // The panels inside "ap" are named after root classes, so a descendant class uses its root's
  // panel. Without a root or a matching panel nothing is changed.
  points = points && root ? points->findChild(root->sysName, false) : nullptr;
  if (!points) return;
  int i = 0;
  // With a maximum of 5 and 3 at hand, children 0 to 2 show frame 0, children 3 and 4 show frame 1
  // and the rest are hidden. Points beyond the number of children in the layout have no picture.
  for (Control* c = points->firstChild(); c; c = c->nextSibling(), ++i) {
    c->setVisible(i < maximum);
    if (auto* picture = dynamic_cast<PictureBox*>(c)) showCell(*picture, i < current ? 0 : 1);
  }
}

void TargetInfo::buildBuffs(SessionEntity* shown, bool rebuild) {
  auto* dynamic = dynamic_cast<model_instance_dynamic_c*>(shown);
  if (!dynamic || shown != entity.get()) return;
  auto* buffs = dynamic_cast<Panel*>(findChild("buffs", true));
  if (!buffs) return;
  const auto list = shownBuffs(*dynamic);
  if (rebuild) {
    buffs->removeChildren();
    // The set is sorted and free of duplicates, so a kind's place in it is its row. Kinds 5, 2, 5
    // give rows 1, 0, 1 and columns 0, 0, 1: a row is used only by a kind that is present.
    std::set<std::int32_t> kinds;
    for (const auto& [entry, record] : list) kinds.insert(record->kind);
    std::map<std::int32_t, short> placed;  // panels so far per kind
    for (const auto& [entry, record] : list) {
      auto* panel = new Panel;
      panel->loadFromFile(kBuffPanel, {0, 0}, 0, false);
      const std::string icon = "ui/icons/" + record->icon;
      if (auto* picture = panel->getChild<PictureBox>("picture")) picture->setImage(icon.c_str(), false, true);
      if (auto* border = panel->getChild<PictureBox>("border")) {
        const int kind = record->kind;
        // Kinds count from 1 and the border table from 0, hence the minus one; anything outside
        // the table, 0 included, goes to the else branch.
        if (kind >= 1 && kind <= static_cast<int>(std::size(prm().buffBorders))) {
          border->setImage(prm().buffBorders[kind - 1].path.c_str(), false, true);
          showFrame(*panel, "border", kind - 1);
        } else {
          border->setVisible(false);  // a kind without a border picture
        }
      }
      panel->tagTranslator = new BuffTag(entry);
      const auto stacks = static_cast<std::int32_t>(entry->get(18));
      // A single stack gets an empty text, so the count appears from 2 upwards.
      setText(*panel, "stackCount", stacks >= 2 ? number(stacks) : std::u16string());
      const auto row = static_cast<short>(std::distance(kinds.begin(), kinds.find(record->kind)));
      // The map starts a new kind at 0, and the increment afterwards reserves the next column for
      // the next buff of that kind.
      const short column = placed[record->kind]++;
      panel->designPos = {static_cast<short>(panel->designSize.x * column),
                          static_cast<short>(panel->designSize.y * row)};
      buffs->appendChild(panel);
    }
    buffs->updateLayout();
  }
  const std::int32_t now = Client::now();
  Control* panel = buffs->firstChild();
  // Panels and buffs are paired by position alone, which holds while the list is the one the
  // panels were built from. If it has grown since, the loop stops at the last panel.
  for (const auto& [entry, record] : list) {
    if (!panel) break;
    if (!(record->options & kBuffNoTime)) {
      // A buff past its end shows the last second, not a count below it.
      const std::int32_t seconds = std::max<std::int32_t>((entry->endTime - now) / 1000, 0);
      // The second already begun is counted: 4500 ms left is 4 whole seconds and reads "5". From
      // 61 whole seconds on, full minutes are shown, so 61 and 119 both read "1m".
      setText(*panel, "text", seconds < 61 ? number(seconds + 1) : number(seconds / 60) + u"m");
    }
    // Moves on for buffs without a time too; otherwise the following times would land on the wrong
    // panels.
    panel = panel->nextSibling();
  }
}

// ---- the context menu ----------------------------------------------------------------------

namespace {

// Serves the requests whose whole body is one entity id: setting the leader, removing a member and
// inviting to trade.
void sendEntityId(std::uint16_t id, std::uint32_t value) {
  PacketWriter message(id);
  message.putU32(value);
  SendRequest(message);
}

}  // namespace

void BannerOp::exec(const std::u16string& text) {
  PacketWriter message(CQ_BANNER_UPDATE);
  message.writeWideString(text);
  message.putU32(kind);
  SendRequest(message);
}

bool TargetInfo::mouseEvent(MouseEventType type, Tvec<short, 2> point, bool hit) {
  if (type == MouseEventType::lbDown && hit) {
    // A member's frame targets the member when near, the player's own frame the player.
    Client* session = currentClient();
    auto* hero = dynamic_cast<model_instance_player_c*>(session ? session->playerModel() : nullptr);
    // Null for a member out of reach, in which case a left press selects nothing. The press still
    // goes on to the base class in either case.
    SessionEntity* shown = creature();
    if (hero && shown && (memberId || shown == static_cast<SessionEntity*>(hero)))
      hero->setTarget(dynamic_cast<model_instance_dynamic_c*>(shown));
  }
  if (type == MouseEventType::rbDown && hit) {
    buildMenu();
    if (!menuItems.empty()) openMenu([this](std::int32_t index) { menuNotifier(index); });
    // The right press counts as handled even when the menu has no entries and none is opened.
    return true;
  }
  return FormHandle::mouseEvent(type, point, hit);
}

void TargetInfo::buildMenu() {
  // Cleared before any early return, so without a session or hero the list is empty and mouseEvent
  // opens no menu instead of an outdated one.
  menuItems.clear();
  Client* session = currentClient();
  SessionEntity* shown = creature();
  auto* hero = dynamic_cast<model_instance_player_c*>(session ? session->playerModel() : nullptr);
  if (!session || !hero) return;
  const auto add = [this](std::u16string_view key, bool enabled = true) {
    // The position in menuItems is the index menuNotifier receives later, so entries must be added
    // in the order the menu shows them. The "!" stays part of the stored text.
    menuItems.push_back((enabled ? std::u16string() : std::u16string(u"!")) + LocalizedText(key));
  };
  if (memberId) {
    const PartyMember* own = session->findPartyMember(hero->serverId());
    if (own && (own->flags & PartyMember::kLeader)) {
      add(u"Сделать лидером");
      add(u"Удалить из группы");
    } else {
      add(u"Посмотреть настройки группы");
    }
  }
  // The party entries above need only the member's id, so they are offered for a distant member as
  // well; everything below needs the entity itself.
  if (!shown) return;
  if (shown == static_cast<SessionEntity*>(hero)) {
    if (!session->party.empty()) {
      add(u"Покинуть группу");
      const PartyMember* own = session->findPartyMember(hero->serverId());
      if (own && (own->flags & PartyMember::kLeader)) {
        add(u"Настройки группы");
        add(u"Создать объявление группы");
      } else {
        add(u"Посмотреть настройки группы");
      }
    }
    // Offered to the player with or without a party.
    add(u"Создать объявление");
    return;
  }
  auto* other = dynamic_cast<model_instance_char_c*>(shown);
  if (!other) return;
  add(u"Шепнуть");
  add(u"Добавить в друзья");
  add(u"Игнорировать");
  SessionLocation* location = locationHolder().current();
  // Without a location the kind is -1, which drops the party invitation, the duel and the trade.
  // Kind 1 allows the invitation but not the other two.
  const std::int32_t kind = location ? location->kind() : -1;
  if ((kind == 0 || kind == 1) && !session->findPartyMember(other->serverId())) add(u"Пригласить в группу");
  if (kind == 0) {
    constexpr std::uint32_t kBusy = 0x10;
    // A duel needs both sides free of the busy bit and the other character within the hero's
    // reach.
    const bool duel = !(hero->stateFlags() & kBusy) && !(other->stateFlags() & kBusy) && hero->canReach(*other);
    add(u"Вызвать на дуэль", duel);
    const float dx = hero->x() - other->x(), dy = hero->y() - other->y();
    const float limit = gameConstants().dialogDistance;
    // Squares are compared, which spares the root: offsets 3 and 4 give 25, so the limit must be
    // above 5. An open "trade" window also disables the entry.
    const bool trade = dx * dx + dy * dy < limit * limit && !session->findForm("trade");
    add(u"Торговать", trade);
  }
  if (hero->guildId != 0 && (hero->guildRights & 0x2u)) add(u"Пригласить в гильдию");
  add(u"Осмотреть");
}

// The entry is recognised by its localized text, because positions shift with the party, the
// location and the guild rights. A disabled entry keeps its leading "!", equals none of the texts
// and so does nothing. A new menu entry needs the same key here and in buildMenu.
void TargetInfo::menuNotifier(std::int32_t index) {
  if (index < 0 || static_cast<std::size_t>(index) >= menuItems.size()) return;
  const std::u16string chosen = menuItems[static_cast<std::size_t>(index)];
  Client* session = currentClient();
  if (!session) return;
  // Handled before the creature is looked up, since a member can be promoted or removed while its
  // entity is out of reach. memberId is set here, because only party frames offer these entries.
  if (chosen == LocalizedText(u"Сделать лидером") || chosen == LocalizedText(u"Удалить из группы")) {
    sendEntityId(chosen == LocalizedText(u"Сделать лидером") ? CQ_PARTY_SET_LEADER : CQ_PARTY_KICK, memberId);
    return;
  }
  if (chosen == LocalizedText(u"Посмотреть настройки группы")) {
    session->togglePartyOptions(true);
    return;
  }
  // Asked for again, because the creature may have gone while the menu was open; the choice is
  // then dropped.
  SessionEntity* shown = creature();
  if (!shown) return;
  const std::u16string name = shown->name();
  const auto is = [&chosen](std::u16string_view key) { return chosen == LocalizedText(key); };
  if (is(u"Шепнуть")) {
    session->openWhisper(name);
  } else if (is(u"Добавить в друзья")) {
    SendSystemCommand(u"buddy ", name);
  } else if (is(u"Игнорировать")) {
    accountConfig().enemyFlag(WideString(name));  // added at its sorted place
    session->sendAccountConfig();
    // An open friends window is refreshed at once, as it would otherwise keep showing the list
    // from before the change.
    if (Form* buddies = session->findForm("buddies")) gameWindows().refreshBuddies(*buddies);
  } else if (is(u"Торговать")) {
    sendEntityId(CQ_TRADE_INVITE, shown->serverId());
    session->setTradePartner(shown);
  } else if (is(u"Вызвать на дуэль")) {
    session->inviteToDuel(shown);
  } else if (is(u"Пригласить в группу")) {
    SendSystemCommand(u"invite ", name);
  } else if (is(u"Покинуть группу")) {
    PacketWriter message(CQ_PARTY_LEAVE);
    SendRequest(message);
  } else if (is(u"Настройки группы")) {
    session->togglePartyOptions(false);
  } else if (is(u"Пригласить в гильдию")) {
    SendSystemCommand(u"ginvite ", name);
  } else if (is(u"Осмотреть")) {
    if (Form* open = session->findForm("equipEnemy")) {
      gameWindows().show(*open, true);
    } else {
      GameWindowArgs args;
      args.name = "equipEnemy";
      args.entity = shown;
      session->addForm(gameWindows().create(GameWindow::EquipEnemy, args));
    }
  } else if (is(u"Создать объявление")) {
    session->editTextBox(LocalizedText(u"Объявление"), new BannerOp(2), false);
  } else if (is(u"Создать объявление группы")) {
    session->editTextBox(LocalizedText(u"Объявление группы"), new BannerOp(1), false);
  }
}
