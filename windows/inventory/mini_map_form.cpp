/*
 * Draws the corner map and keeps the small window around it up to date. The constructor swaps the
 * layout's map control for one that draws itself, then fills the quest list and runs the layout.
 * After that windowQuant turns clicks into settings and refreshes the texts, while renderSelf
 * reads those settings back for radius, rotation and alpha, so the two meet only through Config.
 * Drawing goes from the textured map square to entity markers, exits, party members and portals,
 * with the hero's arrow last. The free functions hold the arithmetic and the marker choice apart
 * from the drawing.
 */
#include "windows/inventory/mini_map_form.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "app/camera/camera.h"
#include "app/config/config.h"
#include "app/config/prm.h"
#include "core/strings/tstring.h"
#include "core/util/format.h"
#include "entities/chars/model_instance_char.h"
#include "entities/mob/model_instance_mob.h"
#include "entities/objects/model_instance_barrel.h"
#include "entities/objects/model_instance_npc.h"
#include "entities/player/model_instance_player.h"
#include "interface/controls/button.h"
#include "interface/controls/list_box.h"
#include "interface/controls/text.h"
#include "interface/forms/text_helpers.h"
#include "interface/skin/picture_box.h"
#include "logic/records/creatures.h"
#include "logic/records/locations.h"
#include "logic/records/quests.h"
#include "logic/storage/logic_storage.h"
#include "net/session/client.h"
#include "platform/clock.h"
#include "render/device/render_device.h"
#include "render/device/state_cache.h"
#include "render/draw/immediate_mode.h"
#include "windows/inventory/player_items.h"

namespace {

// Always three decimals ("2.000").
std::u16string Thousandths(double value) {
  char buffer[48];
  // snprintf returns the length the full text would need, or a negative number on failure. The
  // clamp below turns a failure into an empty string and cuts a huge value to the 47 characters
  // that fit before the terminator.
  const int n = std::snprintf(buffer, sizeof buffer, "%.3f", value);
  return std::u16string(buffer, buffer + std::clamp(n, 0, int(sizeof buffer) - 1));
}

}  // namespace

plat::gfx::Matrix MiniMapTextureMatrix(float u0, float v0, float u1, float v1, float cu, float cv, float angle) {
  // (u, v) -> (u * su + u0, v * sv + v0), then about (cu, cv) by the angle.
  const float su = u1 - u0, sv = v1 - v0;
  const float c = std::cos(angle), s = std::sin(angle);
  // The corner is taken relative to the centre, so the turn leaves (cu, cv) fixed; the centre is
  // added back in the third row.
  const float tu = u0 - cu, tv = v0 - cv;
  plat::gfx::Matrix m{};
  m.m[0][0] = su * c;
  m.m[0][1] = su * s;
  m.m[1][0] = -sv * s;
  m.m[1][1] = sv * c;
  // The third row is the translation, because the vectors carry 1 as their third component. At
  // angle 0 it is (u0, v0). For a square from 0.2 to 0.6 on both axes about 0.4, a quarter turn
  // gives (0.6, 0.2), so the quad's first corner samples another corner of the same square.
  m.m[2][0] = tu * c - tv * s + cu;
  m.m[2][1] = tu * s + tv * c + cv;
  m.m[3][3] = 1.0f;
  return m;
}

EntityMarker MarkerOf(SessionEntity& entity) {
  EntityMarker marker;
  auto* dynamic = dynamic_cast<model_instance_dynamic_c*>(&entity);
  // Every early return hands back the default marker, whose kind None makes renderSelf draw
  // nothing.
  if (!dynamic || (dynamic->model_instance_c::flags & model_instance_c::kHidden)) return marker;
  const std::uint32_t relation = dynamic->relationFlags;
  // The mask is compared as a whole value, so a kind combined with further bits ends in the
  // default branch.
  switch (dynamic->kindMask) {
    case model_instance_mob_c::kKindMob: {
      const auto* mob = dynamic_cast<const model_instance_mob_c*>(dynamic);
      if (!mob || (!mob->aggro && !mob->targetsGroup)) return marker;
      marker.kind = EntityMarker::Creature;
      // Bit 8 wins over the others: a relation of 10 (8 and 2) gives entry 2, while 4 alone gives
      // entry 1.
      marker.colour = (relation & 8) ? 2 : (relation & (2 | 4)) ? 1 : 0;
      break;
    }
    case model_instance_npc_c::kKindNpc: {
      const auto* npc = dynamic_cast<const model_instance_npc_c*>(dynamic);
      marker.kind = EntityMarker::Npc;
      marker.npcId = npc && npc->record ? npc->record->id : 0;
      break;
    }
    case model_instance_char_c::kKindChar:
      marker.kind = EntityMarker::Player;
      // Unlike for creatures, bit 4 has no effect here: a player with only that bit keeps entry 0.
      marker.colour = (relation & 8) ? 2 : (relation & 2) ? 1 : 0;
      break;
    case model_instance_portal_c::kKindPortal:
      marker.kind = EntityMarker::Portal;
      break;
    default:
      break;
  }
  return marker;
}

int ConnectionFrame(float delayMs, std::int32_t answerDue, std::int32_t now) {
  // A due time of -1 means that no answer is awaited. The comparison is strict, so at the due
  // moment itself the measured delay still decides.
  if (answerDue != -1 && now > answerDue) return 3;
  int reached = 0;
  // Counting instead of searching makes the order of the thresholds irrelevant, and an equal delay
  // counts as reached. With 100, 200 and 400, for example, a delay of 250 gives 2.
  for (int threshold : prm().pingRates)
    if (delayMs >= float(threshold)) ++reached;
  return reached;
}

MiniMapForm::MiniMapForm() : FormHandle("miniMap", false) {
  // The window stands on the world and is larger than what it shows (the quest list
  // below the map is often hidden): a click beside the map reaches the ground or a
  // creature there.
  flags |= Form::hitWhereDrawn;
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
    // The old control marks the place among its siblings, so the new one must go in before the old
    // one is removed; this keeps the drawing order of the layout.
    parent->insertChild(miniMap, old);
    parent->removeChild(old);
  } else {
    // Without a "map" in the layout the control still joins the window, so the other methods can
    // use miniMap without a null check.
    appendChild(miniMap);
  }
  // The saved choice must reach the check box before the first windowQuant, which copies the box
  // back into the settings and would otherwise overwrite it.
  if (Config* config = Config::globalPtr())
    getChild<CheckButton>("showQuestList")->setChecked(config->showQuestList);
  getChild<Control>("arrow")->setClickDelegate(this, &MiniMapForm::relayout);
  fillQuestList();
  updateLayout();
}

// The picture lands in the reference that renderSelf binds to stage 0; until one is set, that
// stage is drawn without a texture.
void MiniMapForm::setMapPicture(const std::string& name) { SetTextureByName(name.c_str(), false, miniMap->map); }

void MiniMapForm::afterChildrenLayout() {
  // The base pass comes first, because the code below corrects positions and sizes which that pass
  // may set.
  FormHandle::afterChildrenLayout();
  const bool shown = (getChild<Control>("arrow")->flags & CheckButton::checked) != 0;
  miniMap->setVisible(shown);
  Control* panel = getChild<Control>("questListPanel");
  // Only the folded state moves the panel: with "bg" at 10 and 200 high, it goes to 210. Nothing
  // here moves it back, so unfolding relies on the layout pass for its usual place.
  if (!shown) {
    Control* bg = getChild<Control>("bg");
    panel->pos.y = static_cast<short>(bg->pos.y + bg->size.y);
  }
  getChild<Control>("questListBg")->size.y = getChild<Control>("questList")->size.y;
}

void MiniMapForm::fillQuestList() {
  auto* list = getChild<ListBox>("questList");
  list->container->removeChildren();
  // Without a hero the list stays empty, and the panel is hidden below.
  if (model_instance_player_c* hero = PlayerEntity()) {
    for (const auto& [id, entry] : hero->quests) {
      const std::int32_t state = model_instance_player_c::questState(entry.values);
      // Letting through only states 2 and 3 also keeps the colour index below at 0 or 1.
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
  // The rows are arranged before the background copies the list's height, so that it gets the new
  // height and not the one from before the refill.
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
    // A larger radius fits more of the world into the same control, so "decr" multiplies and
    // "incr" divides. With a factor of 2, a radius of 50 becomes 100 or 25, held within the two
    // limits.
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
    // The third cell value tells how the picture is split: with two or more there, the frame
    // number goes into the first index, otherwise into the second.
    status->cell[status->cell[2] >= 2 ? 0 : 1] = static_cast<short>(frame);
  }
  Control* time = getChild<Control>("time");
  if (config) {
    // The remainder wraps mode 3 back to 0.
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
      // Takes mode 3 and also any unexpected value from the settings. The totals are divided by
      // 1024, so 2048 bytes read "2.000".
      default:
        text = Thousandths(traffic().sentBytes / 1024.0) + u"/" + Thousandths(traffic().receivedBytes / 1024.0);
        break;
    }
    // The layout may define "time" as a plain text or as a control with a caption; either way the
    // label is found here.
    Text* label = dynamic_cast<Text*>(time);
    if (!label) label = time->getCaptionText();
    label->setText(text, true);
    // The check box leads and the setting follows on each call, so changing only the setting from
    // elsewhere would be undone here.
    const bool listShown = (getChild<Control>("showQuestList")->flags & CheckButton::checked) != 0;
    config->showQuestList = listShown;
    getChild<Control>("noHitPanel")->setVisible(listShown);
    getChild<Control>("questListBg")->setAlpha(config->questsAlpha);
  }
  return FormHandle::windowQuant();
}

// ---- MiniMapForm::MiniMap -------------------------------------------------------------------

void MiniMapForm::MiniMap::renderSelf(Tvec<short, 2> screenPos) {
  namespace gfx = plat::gfx;
  model_instance_player_c* hero = PlayerEntity();
  SessionLocation* here = locationHolder().current();
  const logic_location* location = here ? findLocation(static_cast<std::uint32_t>(here->id())) : nullptr;
  const Config* config = Config::globalPtr();
  if (!g_device || !hero || !location || !config) return;
  // The hero's position with no turn is the fallback when there is no camera.
  float cx = hero->x(), cy = hero->y(), yaw = 0;
  if (const module_camera_processor_c* camera = module_camera_processor_c::instance()) {
    cx = camera->lookAt.x;
    cy = camera->lookAt.y;
    yaw = camera->yaw;
  }
  const float r = config->radarRadius;
  const float turn = config->rotateRadar ? yaw : 0.0f;
  // World y grows upwards on the map, so the quad's first corner takes cy + r. Around (500, 300)
  // with a radius of 50, the corners are (450, 350) and (550, 250).
  const Vec2 a = worldToMapUV({cx - r, cy + r}, *location);
  const Vec2 b = worldToMapUV({cx + r, cy - r}, *location);
  const Vec2 centre = worldToMapUV({cx, cy}, *location);
  const gfx::Matrix matrix = MiniMapTextureMatrix(a.x, a.y, b.x, b.y, centre.x, centre.y, turn);

  // Stage 0: the map through the matrix; stage 1: the frame picture at the quad's own
  // coordinates; both linear without mip maps, modulated by the white of "radarAlpha".
  SetRenderState(gfx::rs::AlphaBlendEnable, 1);
  for (std::uint32_t stage = 0; stage < 2; ++stage) {
    SetTextureStageState(stage, gfx::tss::ColorOp, gfx::val::TopModulate);
    SetTextureStageState(stage, gfx::tss::ColorArg1, gfx::val::TaTexture);
    // At stage 0 the current value is the vertex colour, and at stage 1 it is the result of stage
    // 0. Map, frame and "radarAlpha" are therefore multiplied together, and transparent parts of
    // the frame picture cut the map away.
    SetTextureStageState(stage, gfx::tss::ColorArg2, gfx::val::TaCurrent);
    SetTextureStageState(stage, gfx::tss::AlphaOp, gfx::val::TopModulate);
    SetTextureStageState(stage, gfx::tss::AlphaArg1, gfx::val::TaTexture);
    SetTextureStageState(stage, gfx::tss::AlphaArg2, gfx::val::TaCurrent);
    SetTextureStageState(stage, gfx::tss::TexCoordIndex, 0);
    SetSamplerFilter(stage, 1);
    SetSamplerState(stage, gfx::samp::MipFilter, 0);
  }
  // Only stage 0 gets the transform, so the map turns and zooms under a frame that stands still.
  SetTextureStageState(0, gfx::tss::TextureTransformFlags, 2);
  FlushRenderStates();
  FlushTextureStageStates();
  FlushSamplerStates();
  BindNoPixelShader();
  g_device->SetTransform(gfx::xform::Texture0, &matrix);
  g_device->SetTexture(0, map ? map->texture : nullptr);
  g_device->SetTexture(1, picture ? picture->texture : nullptr);
  ImmediateMode& im = GetImmediateMode();
  SetArgbColor(im, 1.0f, 1.0f, 1.0f, config->radarAlpha);
  im.drawQuad(screenPos.x, screenPos.y, float(screenPos.x + size.x), float(screenPos.y + size.y), 1, 1, 0, 0);
  // The second stage and the matrix go back to their defaults for the next drawing.
  static constexpr gfx::Matrix kIdentity{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
  // The matrix and the textures were given straight to the device, outside the cached states, so
  // the reset calls below are not relied on to undo them.
  g_device->SetTransform(gfx::xform::Texture0, &kIdentity);
  g_device->SetTexture(1, nullptr);
  ResetTextureStageStates();
  ResetSamplerStates();
  FlushTextureStageStates();
  FlushSamplerStates();

  // The markers in the view's coordinates (the session's radar view) and the arrow.
  const plat::Rect rect{screenPos.x, screenPos.y, screenPos.x + size.x, screenPos.y + size.y};
  Prm& p = prm();
  // The shown entities: creatures and other players tinted by their relation, NPCs in
  // their icon's colour with the second frame for the selected quest's target.
  const std::uint32_t questTarget = hero->trackedQuestTarget();
  std::vector<Vec2> portals;
  here->forEachEntity([&](SessionEntity& entity) {
    const EntityMarker marker = MarkerOf(entity);
    const float world[3] = {entity.x(), entity.y(), 0};
    switch (marker.kind) {
      case EntityMarker::Creature:
        PrmIcon::drawOnMiniMap(p.charNameColors[marker.colour], rect, p.mobIcon, world, 0);
        break;
      case EntityMarker::Npc:
        // The check for a non-zero id keeps an NPC without a record from matching a quest target
        // of 0.
        PrmIcon::drawOnMiniMap(p.npcIcon.color, rect, p.npcIcon, world, 0,
                               IconFrame{short(marker.npcId && marker.npcId == questTarget ? 1 : 0), 0, 2, 1});
        break;
      case EntityMarker::Player:
        PrmIcon::drawOnMiniMap(p.charNameColors[marker.colour], rect, p.charIcon, world, 0);
        break;
      case EntityMarker::Portal:
        portals.push_back({world[0], world[1]});  // drawn after the party
        break;
      case EntityMarker::None:
        break;
    }
  });
  // The exits: a strip of ten frames in one row, two per exit kind.
  for (const logic_location::Gate& gate : location->gates) {
    // A negative type is not drawn. Types 0 to 4 fit the strip: type 3, for example, starts at
    // frame 6.
    if (gate.type < 0) continue;
    const float world[3] = {gate.posX, gate.posY, 0};
    PrmIcon::drawOnMiniMap(p.teleInIcon.color, rect, p.teleInIcon, world, 0, IconFrame{short(2 * gate.type), 0, 10, 1});
  }
  Client* client = currentClient();
  if (client) {
    for (const PartyMember& member : client->party) {
      SessionEntity* entity = client->findEntity(member.id);
      // Members who are not present in this session have no position to show, and the player's own
      // model already gets the arrow.
      if (!entity || entity == client->playerModel()) continue;
      const float world[3] = {entity->x(), entity->y(), 0};
      PrmIcon::drawOnMiniMap(p.keyIcon.color, rect, p.keyIcon, world, 0);
    }
  }
  for (const Vec2& portal : portals) {
    const float world[3] = {portal.x, portal.y, 0};
    PrmIcon::drawOnMiniMap(p.portalIcon.color, rect, p.portalIcon, world, 0);
  }
  const float arrow[3] = {hero->x(), hero->y(), 0};
  // The arrow sits at the hero, which need not be the middle, since the view is centred on the
  // camera's look-at point. Subtracting the turn keeps its direction in step with the rotated map,
  // and being drawn last keeps it above the other markers.
  PrmIcon::drawOnMiniMap(p.playerIcon.color, rect, p.playerIcon, arrow, float(M_PI) - hero->yaw() - turn);
}
