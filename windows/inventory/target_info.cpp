#include "windows/inventory/target_info.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <set>
#include <vector>

#include "app/config/prm.h"
#include "core/strings/tstring.h"

#include "entities/dynamic/model_instance_dynamic.h"
#include "interface/controls/panel.h"
#include "interface/controls/text.h"
#include "interface/skin/picture_box.h"
#include "net/session/client.h"
#include "logic/records/abilities.h"
#include "logic/storage/logic_storage.h"
#include "windows/inventory/cast_bar.h"
#include "windows/inventory/talent_button.h"

namespace {

void showFrame(Control& window, const char* child, int frame) {
  auto* picture = dynamic_cast<PictureBox*>(window.findChild(child, false));
  if (!picture) return;
  const int columns = std::max<int>(picture->cell[2], 1);
  picture->cell[0] = static_cast<short>(frame % columns);
  picture->cell[1] = static_cast<short>(frame / columns);
}

void setText(Control& window, const char* child, std::u16string_view text) {
  if (auto* t = dynamic_cast<Text*>(window.findChild(child, false))) t->setText(text, false);
}

std::u16string number(std::int64_t value) { return std::u16string(formatFloat(static_cast<double>(value), 0).view()); }

constexpr char kBuffPanel[] = "ui/forms/targetBuff.panel";
// Options bit of a logic buff: no remaining time shown.
constexpr std::int32_t kBuffNoTime = 1 << 6;

// The buffs of an entity that get a panel (their logic buff has an icon), in list order.
std::vector<std::pair<const model_instance_dynamic_c::Buff*, const logic_buff*>> shownBuffs(
    const model_instance_dynamic_c& entity) {
  std::vector<std::pair<const model_instance_dynamic_c::Buff*, const logic_buff*>> out;
  for (const auto& entry : entity.buffs) {
    const logic_buff* record = entry ? findBuff(static_cast<std::uint32_t>(entry->buffId)) : nullptr;
    if (record && !record->icon.empty()) out.emplace_back(entry.get(), record);
  }
  return out;
}

}  // namespace

std::string TargetInfo::FrameName(SessionEntity* entity) {
  auto* dynamic = dynamic_cast<model_instance_dynamic_c*>(entity);
  std::string name = dynamic ? dynamic->infoPanelName() : std::string();
  return name.empty() ? std::string("targetInfo") : name;
}

TargetInfo::TargetInfo(SessionEntity* shown, bool targetFrame) : FormHandle(FrameName(shown), false), entity(shown) {
  anchors[0] = targetFrame ? 50 : 0;
  updatePosition(0);
  auto* bar = new CastBar(targetFrame);
  castBar = bar;
  if (Client* session = currentClient())
    session->addForm(bar);
  buildBuffs(shown, true);
  show(false);
}

TargetInfo::~TargetInfo() {
  if (CastBar* bar = castBar.get())
    if (Control* p = bar->parent()) p->removeChild(bar);
}

bool TargetInfo::windowQuant() {
  if (!FormHandle::windowQuant() || !parent()) return false;
  show(true);
  SessionEntity* creature = entity.get();
  if (!creature) {
    // The creature is gone: the frame goes with it.
    if (Control* p = parent()) p->removeChild(this);
    return false;
  }
  setText(*this, "name", creature->name());
  setText(*this, "level", number(creature->level()));
  const bool alive = (creature->stateFlags() & kEntityAlive) != 0;
  auto* dynamic = dynamic_cast<model_instance_dynamic_c*>(creature);
  const std::int32_t maximum = dynamic ? dynamic->maxHp : 0;
  const std::int32_t health = alive ? std::max<std::int32_t>(dynamic ? dynamic->hp : 0, 1) : 0;
  setText(*this, "hp", number(health) + u"/" + number(maximum));
  if (auto* bar = dynamic_cast<ProgressBar*>(findChild("hpBar", false)))
    bar->setProgress(maximum ? static_cast<float>(health) / static_cast<float>(maximum) : 0.0f);
  Client* session = currentClient();
  const std::uint32_t relation = creature->displayState();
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
  buildBuffs(creature, false);
  if (CastBar* bar = castBar.get()) bar->windowQuant();
  return true;
}

void TargetInfo::buildBuffs(SessionEntity* shown, bool rebuild) {
  auto* dynamic = dynamic_cast<model_instance_dynamic_c*>(shown);
  if (!dynamic || shown != entity.get()) return;
  auto* buffs = dynamic_cast<Panel*>(findChild("buffs", true));
  if (!buffs) return;
  const auto list = shownBuffs(*dynamic);
  if (rebuild) {
    buffs->removeChildren();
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
        if (kind >= 1 && kind <= static_cast<int>(std::size(prm().buffBorders))) {
          border->setImage(prm().buffBorders[kind - 1].path.c_str(), false, true);
          showFrame(*panel, "border", kind - 1);
        } else {
          border->setVisible(false);  // a kind without a border picture
        }
      }
      panel->tagTranslator = new BuffTag(entry);
      const auto stacks = static_cast<std::int32_t>(entry->get(18));
      setText(*panel, "stackCount", stacks >= 2 ? number(stacks) : std::u16string());
      const auto row = static_cast<short>(std::distance(kinds.begin(), kinds.find(record->kind)));
      const short column = placed[record->kind]++;
      panel->designPos = {static_cast<short>(panel->designSize.x * column),
                          static_cast<short>(panel->designSize.y * row)};
      buffs->appendChild(panel);
    }
    buffs->updateLayout();
  }
  const std::int32_t now = Client::now();
  Control* panel = buffs->firstChild();
  for (const auto& [entry, record] : list) {
    if (!panel) break;
    if (!(record->options & kBuffNoTime)) {
      // A buff past its end shows the last second, not a count below it.
      const std::int32_t seconds = std::max<std::int32_t>((entry->endTime - now) / 1000, 0);
      setText(*panel, "text", seconds < 61 ? number(seconds + 1) : number(seconds / 60) + u"m");
    }
    panel = panel->nextSibling();
  }
}
