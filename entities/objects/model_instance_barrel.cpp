/*
 * Builds the breakable objects, placed objects and portals from the server's spawn packets and
 * answers what the interface asks of them. A spawn runs in a fixed order: the base part is read,
 * then the packet's own fields, then the record is looked up, and only then are model, place,
 * state animation and kind value set. Barrels and pawns share that path and differ by the virtual
 * record lookup, while portals have their own. Pawns also mark ground cells while they are in a
 * location. Portals turn their destination into a text, which the entry question later shows; a
 * "yes" queues the request to the server.
 */
#include "entities/objects/model_instance_barrel.h"

#include <algorithm>
#include <vector>

#include "app/config/prm.h"
#include "app/localization/localization.h"
#include "core/math/float_math.h"
#include "entities/helpers/helpers.h"
#include "interface/forms/dialog_actions.h"
#include "interface/text/markup.h"
#include "logic/records/creatures.h"
#include "logic/records/locations.h"
#include "logic/storage/logic_storage.h"
#include "net/link/message_ids.h"
#include "net/link/packet.h"
#include "net/session/client.h"
#include "platform/text.h"
#include "world/location/location.h"

namespace {

// The logic value that tells the object kinds apart for the models' conditions.
constexpr std::int32_t kKindLogicValue = 8;
constexpr std::int32_t kOptionShown = 0x1;
// World units per cell of the location's bounds.
constexpr float kCellSize = 16.0f;

void setKindValue(model_instance_c& instance, std::int32_t value) {
  instance.logic_params().setAndNotify(kKindLogicValue, value);
}

// The nine compass words, south-west to north-east by rows, from the localised list.
const std::vector<std::u16string>& compassWords() {
  // The list is built on the first call and kept for the rest of the run, so a language change
  // after that does not reach it.
  static const std::vector<std::u16string> words = [] {
    const std::u16string text(Localize(u"юго-запад<br>юг<br>юго-восток<br>запад<br>центр<br>восток<br>северо-запад<br>"
                                       u"север<br>северо-восток")
                                  .view());
    std::vector<std::u16string> lines;
    std::size_t start = 0;
    for (;;) {
      const std::size_t end = text.find(u'\n', start);
      // At the last piece the end is npos, which makes substr take the rest. It is pushed before
      // the loop breaks, so eight line breaks give nine words.
      lines.push_back(text.substr(start, end == std::u16string::npos ? end : end - start));
      if (end == std::u16string::npos) break;
      start = end + 1;
    }
    return lines;
  }();
  return words;
}

// The third (0 to 2) of the range the value falls in, clamped.
int thirdOf(float value, float low, float high) {
  // With a range of 0 to 300, 150 gives 1.5 and so third 1. The upper edge gives 3 and is clamped
  // to 2, and values below the range end at 0. An empty range would divide by zero, so it counts
  // as third 0.
  const float span = high - low;
  const int third = span != 0 ? FloatToIntTrunc((value - low) / span * 3.0f) : 0;
  return std::clamp(third, 0, 2);
}

// The spawn records' position, layer, yaw, health and maximum health.
struct Placed {
  float x = 0;
  float y = 0;
  std::uint8_t layer = 0;
  float yaw = 0;
};
// Health goes straight into the entity, but the place is returned, because the callers apply it
// only after the model is set.
Placed readPlaced(PacketReader& reader, model_instance_dynamic_c& entity) {
  // Braced initialisers are evaluated in order: the fields as they come.
  const Placed at{reader.getF32(), reader.getF32(), reader.getU8(), reader.getF32()};
  entity.hp = reader.getI32();
  entity.maxHp = reader.getI32();
  return at;
}

// The entry request of the portal answered "yes".
class EnterPortalAction final : public MessageBoxAction {
 public:
  explicit EnterPortalAction(std::uint32_t portal) : portal_(portal) {}
  void exec(bool answer) override {
    // The client is looked up when the answer comes, not when the question is asked. The action
    // keeps just the portal's id, so it does not depend on the portal object still being there.
    Client* client = currentClient();
    if (!answer || !client) return;
    PacketWriter message(CQ_ENTER_PORTAL);
    message.putU32(portal_);
    client->link.queuePacket(message);
  }

 private:
  std::uint32_t portal_;
};

}  // namespace

// ---- barrels ------------------------------------------------------------------------------------

model_instance_barrel_c::model_instance_barrel_c() { kindMask = kKindBarrel; }

const logic_barrel* model_instance_barrel_c::findRecord(std::uint16_t type) const { return findBarrel(type); }

bool model_instance_barrel_c::labelAlwaysShown() const { return record && (record->options & kOptionShown); }

void model_instance_barrel_c::readSpawn(PacketReader& reader) {
  model_instance_dynamic_c::readSpawn(reader);
  const std::uint16_t type = reader.getU16();
  level_ = reader.getI16();
  const Placed at = readPlaced(reader, *this);
  // The lookup waits until the packet's fields have been read, so an unknown type does not disturb
  // the reading. Such an object is still placed, but keeps a null record, which the methods below
  // check for.
  record = findRecord(type);
  if (record) {
    set_model(record->modelId);
    name_ = record->name;
    radius = record->attackRadius;
  }
  setPosition(at.x, at.y, at.layer);
  set_placement_value(at.yaw);
  chooseStateAnimation();
  // Pawns do not override this method, so they carry the value 1 as well.
  setKindValue(*this, 1);
}

void model_instance_barrel_c::setLabel(const std::u16string& text) {
  // The old label is told to die and its reference dropped first; otherwise a repeated call would
  // leave two texts over the object.
  if (label) {
    label->die();
    label = SharedRef<DynamicText::MyText>();
  }
  const Prm& p = prm();
  const Color4f* byRelation = relationLabelColour(location(), relationFlags);
  const Color4f colour = byRelation ? *byRelation : Color4f(1, 1, 1, 1);
  DynamicText& texts = GetDynamicText();
  const Vect3f at{position.x, position.y, position.z + p.nameHeight};
  const DynamicText::PatternText& style = labelAlwaysShown() ? texts.settings.barrelsShown : texts.settings.barrels;
  // The name is escaped so that markup characters in it appear as plain text.
  label = texts.addLabel(EscapeMarkup(text), at, style, colour);
}

bool model_instance_barrel_c::isTargetable() const { return record && (record->options & kOptionShown); }

std::string model_instance_barrel_c::infoIcon() const { return record ? record->icon : std::string(); }

// ---- pawns --------------------------------------------------------------------------------------

model_instance_pawn_c::model_instance_pawn_c() { kindMask = kKindPawn; }

const logic_barrel* model_instance_pawn_c::findRecord(std::uint16_t type) const { return findPawn(type); }

// The returned time is how long the object stays before removal, so dying has to begin here,
// before the caller starts waiting.
float model_instance_pawn_c::fadeOut() {
  if (maxHp == 0) return model_instance_dynamic_c::fadeOut();
  beginDying();
  return prm().pawnRemoveTime;
}

void model_instance_pawn_c::markFootprint(CellGridAccess& grid, bool on) {
  // The cast holds because the pawn's findRecord returns entries of the pawns table only.
  const auto* pawn = static_cast<const logic_pawn*>(record);
  if (!pawn) return;
  markCellRect(grid, pawn->options & 3, entityYaw(orientation), {position.x, position.y}, pawn->width, pawn->height,
               on, layer_);
}

void model_instance_pawn_c::onAddedToLocation(location_c& location) {
  model_instance_barrel_c::onAddedToLocation(location);
  LocationCells cells(location);
  markFootprint(cells, true);
}

// The rectangle is worked out again from the current position, yaw and layer. These must be the
// same as when it was marked, or other cells are cleared and the old ones stay blocked. The steps
// mirror the adding: unmark first, then the base removal.
void model_instance_pawn_c::onRemovedFromLocation(location_c& location) {
  LocationCells cells(location);
  markFootprint(cells, false);
  model_instance_barrel_c::onRemovedFromLocation(location);
}

// ---- portals ------------------------------------------------------------------------------------

std::u16string DirectionName(std::uint32_t id, float x, float y) {
  const logic_location* place = findLocation(id);
  if (!place) return {};
  const float minX = static_cast<float>(place->boundMinX - 2) * kCellSize;
  const float minY = static_cast<float>(place->boundMinY - 2) * kCellSize;
  const float maxX = static_cast<float>(place->boundMaxX + 2) * kCellSize;
  const float maxY = static_cast<float>(place->boundMaxY + 2) * kCellSize;
  // Rows run from south to north. With bounds of 4 to 10 cells on both axes the widened range is
  // 32 to 192 units; the point (100, 180) falls in thirds 1 and 2, so the entry is 1 + 3 * 2 = 7,
  // the north.
  const std::size_t entry = std::size_t(thirdOf(x, minX, maxX) + 3 * thirdOf(y, minY, maxY));
  const std::vector<std::u16string>& words = compassWords();
  // A translation with fewer than nine lines leaves the word empty instead of reading past the
  // list.
  const std::u16string word = entry < words.size() ? words[entry] : std::u16string();
  return place->name + u" (" + word + u")";
}

model_instance_portal_c::model_instance_portal_c() { kindMask = kKindPortal; }

void model_instance_portal_c::readSpawn(PacketReader& reader) {
  model_instance_dynamic_c::readSpawn(reader);
  const std::uint16_t modelRecord = reader.getU16();
  const Placed at = readPlaced(reader, *this);
  portalValue = reader.getU32();
  const std::uint32_t destination = reader.getU32();
  const float toX = reader.getF32();
  const float toY = reader.getF32();
  description = DirectionName(destination, toX, toY);
  // An unknown pawn record only leaves the model unset; the portal is still placed and can be
  // entered.
  if (const logic_pawn* source = findPawn(modelRecord)) set_model(source->modelId);
  setPosition(at.x, at.y, at.layer);
  set_placement_value(at.yaw);
  chooseStateAnimation();
  setKindValue(*this, 3);
}

void model_instance_portal_c::activateSpeaking() {
  Client* client = currentClient();
  if (!client) return;
  client->messageBox(u"Вы хотите войти в портал, который ведёт в " + description + u"?",
                     new EnterPortalAction(serverId()), u"", u"", 0);
}
