#include "windows/inventory/mini_map_form.h"

#include <algorithm>
#include <cstdio>

#include "app/config/config.h"
#include "app/config/prm.h"
#include "core/strings/tstring.h"
#include "core/util/format.h"
#include "entities/player/model_instance_player.h"
#include "interface/controls/button.h"
#include "interface/controls/list_box.h"
#include "interface/controls/text.h"
#include "interface/forms/text_helpers.h"
#include "interface/skin/picture_box.h"
#include "logic/records/quests.h"
#include "logic/storage/logic_storage.h"
#include "net/session/client.h"
#include "platform/clock.h"
#include "render/device/render_device.h"
#include "windows/inventory/player_items.h"

namespace {

// Always three decimals ("2.000").
std::u16string Thousandths(double value) {
  char buffer[48];
  const int n = std::snprintf(buffer, sizeof buffer, "%.3f", value);
  return std::u16string(buffer, buffer + std::clamp(n, 0, int(sizeof buffer) - 1));
}

}  // namespace

int ConnectionFrame(float delayMs, std::int32_t answerDue, std::int32_t now) {
  if (answerDue != -1 && now > answerDue) return 3;
  int reached = 0;
  for (int threshold : prm().pingRates)
    if (delayMs >= float(threshold)) ++reached;
  return reached;
}

MiniMapForm::MiniMapForm() : FormHandle("miniMap", false) {
  // The drawing control takes the place of the layout's "map" with its geometry and
  // picture.
  Control* old = findChild("map", true);
  miniMap = new MiniMap;
  miniMap->name = "map";
  if (old) {
    miniMap->pos = old->pos;
    miniMap->size = old->size;
    miniMap->designPos = old->designPos;
    miniMap->designSize = old->designSize;
    std::copy(std::begin(old->anchors), std::end(old->anchors), std::begin(miniMap->anchors));
    if (auto* picture = dynamic_cast<PictureBox*>(old)) miniMap->picture = picture->texture;
    Control* parent = old->parent();
    parent->insertChild(miniMap, old);
    parent->removeChild(old);
  } else {
    appendChild(miniMap);
  }
  if (Config* config = Config::globalPtr())
    getChild<CheckButton>("showQuestList")->setChecked(config->showQuestList);
  getChild<Control>("arrow")->setClickDelegate(this, &MiniMapForm::relayout);
  fillQuestList();
  updateLayout();
}

void MiniMapForm::setMapPicture(const std::string& name) { SetTextureByName(name.c_str(), false, miniMap->map); }

void MiniMapForm::afterChildrenLayout() {
  FormHandle::afterChildrenLayout();
  const bool shown = (getChild<Control>("arrow")->flags & CheckButton::checked) != 0;
  miniMap->setVisible(shown);
  Control* panel = getChild<Control>("questListPanel");
  if (!shown) {
    Control* bg = getChild<Control>("bg");
    panel->pos.y = static_cast<short>(bg->pos.y + bg->size.y);
  }
  getChild<Control>("questListBg")->size.y = getChild<Control>("questList")->size.y;
}

void MiniMapForm::fillQuestList() {
  auto* list = getChild<ListBox>("questList");
  list->container->removeChildren();
  if (model_instance_player_c* hero = PlayerEntity()) {
    for (const auto& [id, entry] : hero->quests) {
      const std::int32_t state = model_instance_player_c::questState(entry.values);
      if ((state != 2 && state != 3) || !entry.tracked) continue;
      const logic_quest* quest = findQuest(id);
      if (!quest || quest->type == 2) continue;
      std::u16string row = ColorTagFromColor4f(prm().questTrackColor[state - 2]);
      row += quest->name;
      row += u"</color>";
      if (state == 2) {
        row += u"\n - ";
        row += quest->task;
      }
      list->addTextItem(row);
    }
  }
  list->arrangeItems(true);
  Control* panel = getChild<Control>("questListPanel");
  panel->setVisible(list->container->firstChild() != nullptr);
  getChild<Control>("questListBg")->size.y = list->size.y;
}

bool MiniMapForm::windowQuant() {
  Config* config = Config::globalPtr();
  Client* client = currentClient();
  const Prm& p = prm();
  if (config) {
    if (getChild<Control>("decr")->popClick())
      config->radarRadius = std::min(config->radarRadius * p.radarRadiusFactor, p.radarRadiusMax);
    if (getChild<Control>("incr")->popClick())
      config->radarRadius = std::max(config->radarRadius / p.radarRadiusFactor, p.radarRadiusMin);
  }
  if (SessionLocation* location = locationHolder().current())
    getChild<Text>("name")->setText(location->displayName(), true);
  if (client) {
    auto* status = getChild<PictureBox>("status");
    const int frame = ConnectionFrame(client->echoRoundTrip.average, client->echoDeadline, Client::now());
    status->cell[status->cell[2] >= 2 ? 0 : 1] = static_cast<short>(frame);
  }
  Control* time = getChild<Control>("time");
  if (config) {
    if (time->popClick()) config->timerMode = (config->timerMode + 1) % 4;
    std::u16string text;
    switch (config->timerMode) {
      case 0:
        text = FormatTime("%H : %M", plat::unixTime()).view();
        break;
      case 1:
        text = std::u16string(formatFloat(framesPerSecond, 0).view()) + u" fps";
        break;
      case 2:
        if (client) text = Thousandths(client->sentRate.average) + u"/" + Thousandths(client->receivedRate.average);
        break;
      default:
        text = Thousandths(traffic().sentBytes / 1024.0) + u"/" + Thousandths(traffic().receivedBytes / 1024.0);
        break;
    }
    Text* label = dynamic_cast<Text*>(time);
    if (!label) label = time->getCaptionText();
    label->setText(text, true);
    const bool listShown = (getChild<Control>("showQuestList")->flags & CheckButton::checked) != 0;
    config->showQuestList = listShown;
    getChild<Control>("noHitPanel")->setVisible(listShown);
    getChild<Control>("questListBg")->setAlpha(config->questsAlpha);
  }
  return FormHandle::windowQuant();
}
