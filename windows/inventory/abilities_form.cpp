/*
 * Fills the form's ability list and talent tree and keeps the player's talent edits apart from the
 * learned levels until they are applied. The edits live in `pending`, `freePoints` and
 * `changedTalents`: changeTalent updates all three, then fillTalents redraws the tree from them.
 * windowQuant polls the controls; apply hands the whole pending map to the player, while reset
 * copies the player's talents back over it. The ability list is rebuilt whole from the class and
 * ability tables, the configured name filter and the player's level. Ability places carry row
 * numbers of the ability table, which canTake reads back.
 */
#include "windows/inventory/abilities_form.h"

#include <algorithm>
#include <string>

#include "app/config/config.h"
#include "app/localization/localization.h"
#include "core/util/format.h"
#include "entities/player/model_instance_player.h"
#include "interface/controls/button.h"
#include "interface/controls/edit_box.h"
#include "interface/controls/list_box.h"
#include "interface/controls/text.h"
#include "interface/forms/text_helpers.h"
#include "interface/skin/picture_box.h"
#include "logic/records/abilities.h"
#include "logic/storage/logic_storage.h"
#include "net/session/client.h"
#include "windows/inventory/item_control.h"
#include "windows/inventory/player_items.h"
#include "windows/inventory/talent_button.h"

namespace {

constexpr std::uint32_t kCommonClass = 1000;  // abilities of every class
constexpr char kTitleRow[] = "ui/forms/abilityTitle.panel";
constexpr char kAbilityRow[] = "ui/forms/abilityItem.panel";

// The player as the logic reads it (its level and class).
const LogicPlayer* logicPlayer() { return PlayerEntity(); }

// Without a player the level is 0, so the form counts no talent points.
std::int32_t playerLevel() {
  const LogicPlayer* player = logicPlayer();
  return player ? player->level() : 0;
}

std::int32_t learnedLevel(std::uint32_t talentId) {
  const model_instance_player_c* player = PlayerEntity();
  if (!player) return 0;
  const auto found = player->talents.find(talentId);
  return found == player->talents.end() ? 0 : found->second;
}

// A talent without a record has maximum 0, so while unlearned it cannot be raised by changeTalent
// and fillTier disables its button.
std::int32_t maxLevel(std::uint32_t talentId) {
  const logic_buff* record = findBuff(talentId);
  return record ? record->maxStackCount : 0;
}

// List rows made from the row layouts, with the layouts' children.
template <class Row>
class LoadedRow final : public Row {
 public:
  void load(const LoadContext& context) override {
    Row::load(context);
    // Written with this-> because Row is a template parameter: an unqualified name would not be
    // looked up in the dependent base.
    this->loadChildren(context);
  }
};

std::int32_t requiredLevel(const SchemaVectorHandle& ability) { return FloatToIntTrunc(ability.get(26)); }

// The direct child at an index, or null.
Control* childAtIndex(Control* parent, int index) {
  // Index 0 is the first child; running past the last sibling ends the loop with null, which
  // fillTier skips.
  Control* c = parent->firstChild();
  for (; c && index > 0; --index) c = c->nextSibling();
  return c;
}

// The pending levels of a node's own talents.
std::int32_t nodeSum(const logic_char_class::TalentGroup* node, std::map<std::uint32_t, std::int32_t>& pending) {
  // Goes by the same limit and the same skipping of zero ids as fillTier, so that the sum matches
  // the buttons. Reading through operator[] adds a talent not yet in `pending` at level 0, hence
  // the non-const map.
  std::int32_t sum = 0;
  if (!node) return 0;
  // A negative talentsMax is raised to 0 first, as the cast to size_t would turn it into a huge
  // limit.
  const std::size_t shown = std::min<std::size_t>(node->talents.size(), static_cast<std::size_t>(std::max(node->talentsMax, 0)));
  for (std::size_t i = 0; i < shown; ++i)
    if (node->talents[i]) sum += pending[node->talents[i]];
  return sum;
}

// Only the first group of the talent tree is an entry point; the others are reached through its
// nested groups. The pointer refers into the class record and is not owned.
const logic_char_class::TalentGroup* root(const logic_char_class* c) {
  return c && !c->talentTree.empty() ? &c->talentTree.front() : nullptr;
}

}  // namespace

AbilitiesForm::AbilitiesForm() : StorageForm("abilities", IS_ABILITY) {
  // The pending levels and the free points must be set before fillTalents, which draws both.
  if (const model_instance_player_c* player = PlayerEntity()) pending = player->talents;
  totalPoints = playerLevel() / 2;
  freePoints = unspentPoints();
  fillTalents();
  fillAbilities();
  updateLayout();
}

// Counts learned levels only, not pending edits: at level 21 with 7 levels learned it gives 21 / 2
// - 7 = 3. It is therefore right for `freePoints` only when no edit is pending.
std::int32_t AbilitiesForm::unspentPoints() const {
  std::int32_t learned = 0;
  if (const model_instance_player_c* player = PlayerEntity())
    for (const auto& [id, level] : player->talents) learned += level;
  return playerLevel() / 2 - learned;
}

void AbilitiesForm::fillAbilities() {
  auto* list = getChild<ListBox>("abilities");
  list->container->removeChildren();
  const std::u16string filter(Config::global().abilitiesText.view());
  const std::int32_t level = playerLevel();
  const LogicTable& classes = module_logic_storage_c::charClasses();
  const LogicTable& abilities = module_logic_storage_c::abilities();
  for (int c = 0; c < classes.count(); ++c) {
    const auto* charClass = static_cast<const logic_char_class*>(classes[c]);
    // Ends the whole loop, not just this class, so classes after the first id above 1000 in the
    // table are not listed either.
    if (charClass->id > kCommonClass) break;
    std::vector<int> found;  // table indices
    for (int a = 0; a < abilities.count(); ++a) {
      const auto* ability = static_cast<const logic_ability*>(abilities[a]);
      if (ability->classId != charClass->id || !CanUseAbilityNow(*ability)) continue;
      // A case-sensitive search for the filter anywhere in the name; an empty filter lets every
      // name through.
      if (!filter.empty() && ability->name.find(filter) == std::u16string::npos) continue;
      found.push_back(a);
    }
    if (found.empty()) continue;
    // Sorting table indices leaves the table alone, and the stable sort keeps table order among
    // equal levels: rows requiring 10, 5, 10 come out as second, first, third.
    std::stable_sort(found.begin(), found.end(), [&](int x, int y) {
      return requiredLevel(*static_cast<const logic_ability*>(abilities[x])) <
             requiredLevel(*static_cast<const logic_ability*>(abilities[y]));
    });
    auto* title = new LoadedRow<ListBox::NodeItem>;
    // Keeps the title alive for the rest of this pass, since the row loop below goes on using the
    // raw pointer.
    const SharedRef<Control> holdTitle(title);
    title->loadFromFile(kTitleRow, {0, 0}, 0, false);
    list->addItem(title, false);
    title->setCheckBoxExpand(false, true);
    for (Control* t = title->firstChild(); t; t = t->nextSibling()) {
      if (auto* text = dynamic_cast<Text*>(t)) {
        // Past the check at the top of the loop, only id 1000 itself can meet this condition.
        text->setText(charClass->id >= kCommonClass ? LocalizedText(u"Общие") : charClass->name, false);
        break;
      }
    }
    for (const int a : found) {
      const auto* ability = static_cast<const logic_ability*>(abilities[a]);
      auto* row = new LoadedRow<ListBox::Item>;
      const SharedRef<Control> holdRow(row);
      row->loadFromFile(kAbilityRow, {0, 0}, 0, false);
      if (title->subContainer)
        title->subContainer->appendChild(row);
      else
        list->addItem(row, false);
      const std::int32_t required = requiredLevel(*ability);
      if (level < required) {
        Control* disabled = row->getChild<Control>("disabled");
        disabled->setVisible(true);
        row->getChild<Control>("normal")->setVisible(false);
        disabled->getChild<Text>("name")->setText(ability->name, false);
        disabled->getChild<Text>("req")->setText(
            FormatString(Localize(u"Требуется уровень: <i>").c_str(), required).view(), false);
      } else {
        row->getChild<Control>("normal")->getChild<Text>("name")->setText(ability->name, false);
      }
      // The place holds the row number in the ability table, not the ability's id; canTake indexes
      // the table with it, so the two must stay in step.
      const StorageId place = makeStorageId(IS_ABILITY, 0, static_cast<std::uint32_t>(a));
      Control* slot = row->getChild<Control>("slot");
      auto* item = new ItemControl(false, true);
      slot->appendChild(item);
      item->loadFromFile(ItemControl::kLayout, {0, 0}, 0, true);
      item->setItem(-1, ability->id, place);
      slot->name = AString(std::to_string(place).c_str());
    }
  }
  list->arrangeItems(false);
  list->updateLayout();
}

// A class with a parent is a specialization: its parent's tree goes into "top" and its own into
// "bottom", both in the panel named after the parent. A class without a parent fills "top" only,
// and a marker tells that the rest needs a specialization.
void AbilitiesForm::fillTalents() {
  const LogicPlayer* player = logicPlayer();
  const logic_char_class* own = player ? findCharClass(player->classId()) : nullptr;
  if (!own) return;
  const logic_char_class* base = own->parentId ? findCharClass(own->parentId) : own;
  if (!base) base = own;
  Control* panel = getChild<Control>(base->sysName);
  panel->setVisible(true);
  Control* top = panel->getChild<Control>("top");
  Control* bottom = panel->getChild<Control>("bottom");
  if (own->parentId) {
    bottom->setVisible(true);
    panel->getChild<Control>("cover")->setVisible(false);
    top->getChild<Control>("0")->getChildAt<PictureBox>(0)->setVisible(false);
    // Points in both root tiers count together for the tiers below either of them. The sum is
    // passed negated to mark it as already counted: with 3 and 2 points fillTier gets -5, leaves
    // the root unlocked and hands 5 to its child tiers. A sum of 0 is treated as an ordinary
    // count.
    const std::int32_t spent = nodeSum(root(base), pending) + nodeSum(root(own), pending);
    if (const auto* node = root(base)) fillTier(*node, -spent, top);
    if (const auto* node = root(own)) fillTier(*node, -spent, bottom);
  } else {
    if (const auto* node = root(own)) fillTier(*node, 0, top);
    auto* marker = top->getChild<Control>("0")->getChildAt<PictureBox>(1);
    marker->setVisible(true);
    marker->hint = Localize(u"Станет доступно после выбора специализации");
  }
  const std::u16string colour = freePoints != 0 ? ColorTagFromColor4f(Color4f(0, 1, 0, 1)) : std::u16string();
  getChild<Text>("freePoints")
      ->setText(FormatString(Localize(u"Свободных очков талантов: <s><i>").c_str(), colour, freePoints).view(), false);
}

// Recursive: draws this tier, then its child groups inside its own panel. A spentAbove of 0 or
// more is the points in the tier above and is checked against node.req; a negative one skips the
// check.
bool AbilitiesForm::fillTier(const TalentGroup& node, std::int32_t spentAbove, Control* parentPanel) {
  const bool locked = spentAbove >= 0 && spentAbove < node.req;
  Control* panel = parentPanel->getChild<Control>(node.name);
  auto* greyed = panel->getChildAt<PictureBox>(0);
  if (locked)
    greyed->flags |= PictureBox::toned;
  else
    greyed->flags &= ~PictureBox::toned;
  auto* lock = panel->getChildAt<PictureBox>(1);
  lock->setVisible(locked);
  lock->hint = FormatString(u"<i>/<i>", spentAbove, node.req);

  std::vector<TalentButton*> buttons;
  std::int32_t spent = 0;
  bool raised = false;
  // Children 0 and 1 come before the talent places, which start at 2. A zero id takes up no place,
  // so later talents close the gap.
  int index = 2;
  const std::size_t shown = std::min<std::size_t>(node.talents.size(), static_cast<std::size_t>(std::max(node.talentsMax, 0)));
  for (std::size_t i = 0; i < shown; ++i) {
    const std::uint32_t id = node.talents[i];
    if (id == 0) continue;
    std::int32_t& level = pending[id];
    // `level` refers into `pending`, so locking a tier drops its pending levels as well. It
    // happens before the sum, so the tiers below see 0 points here.
    if (locked) level = 0;
    const std::int32_t learned = learnedLevel(id);
    if (level > learned) raised = true;
    spent += level;
    Control* child = childAtIndex(panel, index++);
    if (!child) continue;
    auto* button = dynamic_cast<TalentButton*>(child);
    // A child that is already a TalentButton only gets the new level, so the tree can be refilled
    // after every edit.
    if (button)
      button->setLevel(level);
    else
      button = new TalentButton(child, id, level);
    // Nothing can be done with a talent that is at its learned level, and so cannot go down, and
    // is also at its maximum or without free points to go up.
    const bool stuck = level == learned && (level >= maxLevel(id) || freePoints == 0);
    SetFlagBit(button->flags, Control::disabled, locked || stuck);
    buttons.push_back(button);
  }
  const std::int32_t down = spentAbove < 0 ? -spentAbove : spent;
  bool pinned = false;
  // fillTier stands first in the || so that each child is filled even after one has already pinned
  // this tier.
  for (const TalentGroup& child : node.groups) pinned = fillTier(child, down, panel) || pinned;
  for (TalentButton* button : buttons) button->lowerLocked = pinned;
  // With req 5 and exactly 5 points above, taking one away would lock this tier, so raised levels
  // here pin the tier above. With 6 above, one can still be taken.
  return spentAbove == node.req && raised;
}

void AbilitiesForm::changeTalent(std::uint32_t talentId, std::int32_t delta) {
  std::int32_t& level = pending[talentId];
  const std::int32_t learned = learnedLevel(talentId);
  std::int32_t wanted = level + delta;
  // Keeps the level between learned and maximum. With learned 1, maximum 5, level 2 and 3 free
  // points, +1 gives level 3 and 2 free; -1 gives level 1 and 4 free.
  wanted = wanted >= learned ? std::min(wanted, maxLevel(talentId)) : learned;
  const std::int32_t step = std::min(wanted - level, freePoints);
  if (step == 0) return;
  // `changedTalents` counts the talents whose pending level differs from the learned one, so it is
  // adjusted on leaving the learned level and on coming back to it.
  if (level == learned) ++changedTalents;
  level += step;
  if (level == learned) --changedTalents;
  freePoints -= step;
  fillTalents();
}

void AbilitiesForm::resetTalents() {
  pending.clear();
  // Read from the player's own talents, which must already be cleared at this point for the points
  // to come back.
  freePoints = unspentPoints();
  changedTalents = 0;
  fillTalents();
  fillAbilities();
}

void AbilitiesForm::refill() {
  fillTalents();
  fillAbilities();
  updateLayout();
}

bool AbilitiesForm::windowQuant() {
  const std::uint8_t check = (getChild<CheckButton>("show")->flags & CheckButton::checked) ? 1 : 0;
  if (check != shownCheck) {
    shownCheck = check;
    fillAbilities();
  }
  auto* apply = getChild<Control>("apply");
  auto* reset = getChild<Control>("reset");
  apply->setVisible(changedTalents != 0);
  reset->setVisible(changedTalents != 0);
  if (apply->popClick()) {
    if (model_instance_player_c* player = PlayerEntity()) {
      std::vector<std::pair<std::uint32_t, std::uint32_t>> levels;
      // Every entry goes along, including unchanged levels and the zeros that drawing the tree
      // added.
      for (const auto& [id, level] : pending) levels.emplace_back(id, static_cast<std::uint32_t>(level));
      player->learnTalents(levels);
    }
    changedTalents = 0;
    fillTalents();
    fillAbilities();
    if (Client* client = currentClient())
      if (Form* bar = client->storageForm(IS_QBAR, true)) gameWindows().rebuildGrid(*bar);
  }
  if (reset->popClick()) {
    pending.clear();
    if (const model_instance_player_c* player = PlayerEntity()) pending = player->talents;
    freePoints = unspentPoints();
    changedTalents = 0;
    fillTalents();
  }
  const std::int32_t total = playerLevel() / 2;
  if (total != totalPoints) {
    // Adds the difference rather than calling unspentPoints, which would hand back the points held
    // by unapplied edits. From level 20 to 22 the total goes from 10 to 11 and one free point is
    // added.
    freePoints += total - totalPoints;
    totalPoints = total;
    fillTalents();
  }
  const std::u16string mask = getChild<EditBox>("mask")->getText();
  if (mask != Config::global().abilitiesText.view()) {
    // Stored before the refill, because fillAbilities reads the filter from the config.
    Config::global().abilitiesText = WideString(std::u16string_view(mask));
    fillAbilities();
  }
  return StorageForm::windowQuant();
}

void AbilitiesForm::show(bool visible) {
  StorageForm::show(visible);
  if (visible) return;
  Client* client = currentClient();
  // The base show lets the held control go.
  if (client && changedTalents != 0) client->messageBox(LocalizedText(u"Изменения талантов не были применены."), nullptr, u"", u"", 0);
}

bool AbilitiesForm::canTake(StorageId item) {
  const LogicTable& abilities = module_logic_storage_c::abilities();
  const int index = static_cast<int>(storageSlot(item));
  // The place comes from outside, so its row is checked against the table before the record is
  // read.
  if (index < 0 || index >= abilities.count()) return false;
  return meetsLevelRequirement(*static_cast<const logic_ability*>(abilities[index]));
}

bool AbilitiesForm::use(StorageId item, bool doIt) {
  if (doIt)
    if (model_instance_player_c* player = PlayerEntity()) player->checkAbilityUse(item);
  return true;
}
