/*
 * Prints snapshots of the running client to standard output: the current location's entities, the
 * player's target, the chat and the floating texts. The three lists close with an "... end" line,
 * so a reader can tell an empty list from one still being printed; the target report is a single
 * line. Each entity query walks the location again through locationEntities and keeps no pointer
 * afterwards, so a caller holds only copied values that age as the world moves. World positions
 * become window pixels through WorldToScreen, whose failure turns into an empty optional or a
 * skipped line.
 */
#include "app/shell/tests/driver/entity_report.h"

#include <cstdio>
#include <deque>
#include <vector>

#include "entities/dynamic/model_instance_dynamic.h"
#include "entities/mob/model_instance_mob.h"
#include "entities/objects/model_instance_item.h"
#include "entities/objects/model_instance_npc.h"
#include "entities/player/model_instance_player.h"
#include "entities/texts/dynamic_text.h"
#include "interface/controls/panel.h"
#include "interface/controls/text.h"
#include "interface/core/control.h"
#include "platform/text.h"
#include "windows/services/chat_data.h"
#include "world/location/location.h"
#include "world/location/location_manager.h"

namespace {

// The entities of the current location, as the session knows them.
std::vector<SessionEntity*> locationEntities() {
  std::vector<SessionEntity*> out;
  // Without a current location the list stays empty, so lookups find nothing and reportEntities
  // prints only its end line.
  if (location_c* here = CurrentLocation())
    for (LocationObject* object : here->objects())
      if (auto* entity = dynamic_cast<SessionEntity*>(object)) out.push_back(entity);
  return out;
}

// The first cast that succeeds decides the word, so a class must be tested before any base of it
// in this chain.
const char* entityKind(SessionEntity* e) {
  if (dynamic_cast<model_instance_player_c*>(e)) return "player";
  if (dynamic_cast<model_instance_mob_c*>(e)) return "mob";
  if (dynamic_cast<model_instance_npc_c*>(e)) return "npc";
  if (dynamic_cast<model_instance_item_c*>(e)) return "item";
  if (dynamic_cast<model_instance_char_c*>(e)) return "char";
  return "other";
}

std::optional<plat::Point> screenPoint(SessionEntity* e) {
  float z = 0;
  // Only dynamic models supply a height here; anything else is projected from 0. A model at z 3 is
  // projected from 3.5.
  if (auto* dynamic = dynamic_cast<model_instance_dynamic_c*>(e)) z = dynamic->position.z;
  Vect2f screen;
  if (!WorldToScreen(Vect3f(e->x(), e->y(), z + 0.5f), nullptr, screen)) return std::nullopt;
  // The casts drop the fraction: 412.9 becomes 412.
  return plat::Point{int(screen.x), int(screen.y)};
}

}  // namespace

std::vector<ReportedEntity> reportEntities() {
  std::vector<ReportedEntity> reported;
  for (SessionEntity* e : locationEntities()) {
    auto* dynamic = dynamic_cast<model_instance_dynamic_c*>(e);
    // An entity that is not a dynamic model has no state flags to read, so it reports as alive
    // with hp 0 0.
    const bool alive = dynamic ? (dynamic->stateFlags() & model_instance_dynamic_c::kStateAlive) != 0 : true;
    std::printf("entity %u %s %.2f %.2f %s hp %d %d screen ", e->serverId(), entityKind(e), e->x(), e->y(),
                alive ? "alive" : "dead", dynamic ? dynamic->hp : 0, dynamic ? dynamic->maxHp : 0);
    const std::optional<plat::Point> p = screenPoint(e);
    // Stores the same point that is printed, so the result and the line agree; x and y keep the
    // precision that "%.2f" rounds away.
    reported.push_back({e->serverId(), e->x(), e->y(), p});
    if (p) std::printf("%d %d", p->x, p->y);
    else std::printf("- -");
    // The name comes last, so spaces in it cannot shift the fields before it.
    std::printf(" %s\n", plat::utf16ToUtf8(e->name()).c_str());
  }
  std::printf("entities end\n");
  return reported;
}

std::optional<plat::Point> entityScreenPoint(std::uint32_t serverId) {
  for (SessionEntity* e : locationEntities())
    if (e->serverId() == serverId) return screenPoint(e);
  return std::nullopt;
}

std::optional<ReportedEntity> entityNow(std::uint32_t serverId) {
  for (SessionEntity* e : locationEntities())
    if (e->serverId() == serverId) return ReportedEntity{serverId, e->x(), e->y(), screenPoint(e)};
  return std::nullopt;
}

std::optional<plat::Point> entityScreenPoint(std::uint32_t serverId, const Vect3f& local) {
  for (SessionEntity* e : locationEntities()) {
    if (e->serverId() != serverId) continue;
    auto* model = dynamic_cast<model_instance_dynamic_c*>(e);
    // Without a placement matrix a model-space point has no meaning, so there is no fallback to
    // the point over the feet.
    if (!model) return std::nullopt;
    // Through the placement the model is drawn with (a row vector: the point first).
    const Mat4f& m = model->placementMatrix();
    Vect3f world;
    // Row 3 holds the translation. With an unrotated, unscaled placement at (10, 20, 0), local (1,
    // 0, 2) gives (11, 20, 2). The fourth column is not read, and no half unit is added to the
    // height.
    world.x = local.x * m.m[0][0] + local.y * m.m[1][0] + local.z * m.m[2][0] + m.m[3][0];
    world.y = local.x * m.m[0][1] + local.y * m.m[1][1] + local.z * m.m[2][1] + m.m[3][1];
    world.z = local.x * m.m[0][2] + local.y * m.m[1][2] + local.z * m.m[2][2] + m.m[3][2];
    Vect2f screen;
    if (!WorldToScreen(world, nullptr, screen)) return std::nullopt;
    return plat::Point{int(screen.x), int(screen.y)};
  }
  return std::nullopt;
}

void reportTarget() {
  for (SessionEntity* e : locationEntities()) {
    auto* player = dynamic_cast<model_instance_player_c*>(e);
    if (!player) continue;
    const SessionEntity* target = player->target();
    // Chosen or running is enough, so the answer stays "yes" when only one of the two fields holds
    // the default attack.
    const bool attack = player->selectedAction == model_instance_player_c::kDefaultAttack ||
                        player->currentAction == model_instance_player_c::kDefaultAttack;
    if (target) std::printf("target %u attack %s", target->serverId(), attack ? "yes" : "no");
    else std::printf("target none attack %s", attack ? "yes" : "no");
    if (const SessionEntity* next = player->nextTarget.get()) std::printf(" next %u", next->serverId());
    std::printf("\n");
    // The first player model found settles the report; the line after the loop is reached only
    // when there is none.
    return;
  }
  std::printf("target - attack no\n");
}

bool targetPending() {
  for (SessionEntity* e : locationEntities())
    if (auto* player = dynamic_cast<model_instance_player_c*>(e)) return player->nextTarget.get() != nullptr;
  return false;
}

void reportChat() {
  const ChatData* data = ChatData::globalPtr();
  // Missing chat data counts as an empty list. Since one branch is a temporary, the conditional
  // yields a copy of the messages, which lives until the loop ends.
  for (const ChatData::Message& m : data ? data->messages : std::deque<ChatData::Message>{}) {
    // A line from the server keeps the author's ": ", an echoed whisper the bare name.
    std::u16string line = m.author.empty() ? m.text : std::u16string(m.authorName()) + u": " + m.text;
    // Line breaks become spaces in this local copy, keeping one message to one output line.
    for (char16_t& c : line)
      if (c == u'\n') c = u' ';
    std::printf("chat %s\n", plat::utf16ToUtf8(line).c_str());
  }
  std::printf("chat end\n");
}

namespace {

// A null control counts as hidden, so callers may dereference once this returns true. Only the
// control's own flag is tested.
bool shownControl(const Control* c) { return c && !(c->flags & Control::hidden); }

bool liveNumber(const DynamicText::Object& o) {
  const auto* number = dynamic_cast<const DynamicText::SpriteInstance*>(&o);
  // Zero remaining still counts as live; only a negative value ends it.
  return number && !number->inert && number->remaining >= 0;
}

}  // namespace

void reportFloatingTexts() {
  std::printf("texts\n");
  for (const SharedRef<DynamicText::Object>& o : GetDynamicText().objects) {
    if (auto* label = dynamic_cast<DynamicText::MyText*>(o.get())) {
      const Control* text = label->textControl.get();
      if (!label->shown || !shownControl(text)) continue;
      std::printf("text label %d %d %d %d bar ", text->pos.x, text->pos.y, text->size.x, text->size.y);
      if (const Control* bar = label->progressBar.get(); shownControl(bar))
        std::printf("%d %d %d %d", bar->pos.x, bar->pos.y, bar->size.x, bar->size.y);
      else
        std::printf("-");
      std::printf(" %s\n", plat::utf16ToUtf8(label->text).c_str());
    } else if (liveNumber(*o.get())) {
      // The static cast relies on liveNumber having just proved the type.
      const auto& number = static_cast<const DynamicText::SpriteInstance&>(*o.get());
      Vect2f screen;
      float w = 0;
      // A live number that does not project is left out of the list. The w received here feeds
      // glyphHeight below.
      if (!WorldToScreen(number.currentPoint(), nullptr, screen, &w)) continue;
      std::printf("text number %d %d %d ", int(screen.x), int(screen.y), int(number.glyphHeight(w)));
      // A negative digit prints as "*", so glyphs 1, 2, -1 give "12*"; other values must lie in 0
      // to 9 to print as digits.
      for (const DynamicText::SpriteInstance::Glyph& g : number.glyphs) std::printf("%c", g.digit < 0 ? '*' : '0' + g.digit);
      std::printf("\n");
    }
  }
  std::printf("texts end\n");
}

// Applies the same test as the report but no projection, so it can be true while the report lists
// no number.
bool floatingNumberLive() {
  for (const SharedRef<DynamicText::Object>& o : GetDynamicText().objects)
    if (liveNumber(*o.get())) return true;
  return false;
}
