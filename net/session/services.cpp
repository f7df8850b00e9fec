// The session's small services: the party frames, the duel messages, the buff tags and
// item windows, the minimap transforms, the loading progress, the server time, the
// ownership of dropped items, the ground height and the appearance checks.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "app/camera/camera.h"
#include "app/config/config.h"
#include "app/localization/localization.h"
#include "core/util/format.h"
#include "interface/core/form.h"
#include "interface/core/ui.h"
#include "logic/records/storage_id.h"
#include "net/link/message_ids.h"
#include "net/session/client.h"
#include "platform/clock.h"

namespace {

// The first party frame's y in design units while no player frame is held.
constexpr short kPartyStackWithoutPlayerFrame = 400;

std::u16string localized(std::u16string_view text) { return std::u16string(Localize(text).view()); }

// The minimap turns about its centre against the camera's yaw when "rotateRadar" is on.
Vect2f rotateAboutCentre(Vect2f p, float angle) {
  // The centre is (0.5, 0.5). With p = (1, 0.5) and a quarter turn, du = 0.5 and dv = 0 give (0.5,
  // 1). The negated angle undoes the turn.
  const float c = std::cos(angle), s = std::sin(angle);
  const float du = p.x - 0.5f, dv = p.y - 0.5f;
  return Vect2f(0.5f + du * c - dv * s, 0.5f + du * s + dv * c);
}

// The defaults stand in for a missing camera or config; a radius of 1 keeps the division in
// worldToMinimap defined.
struct RadarView {
  float cx = 0, cy = 0, r = 1, yaw = 0;
  bool rotate = false;
};

// Read afresh on each call, so a conversion and its inverse agree only while the camera and the
// config stay the same.
RadarView radarView() {
  RadarView view;
  if (const module_camera_processor_c* camera = module_camera_processor_c::instance()) {
    view.cx = camera->lookAt.x;
    view.cy = camera->lookAt.y;
    view.yaw = camera->yaw;
  }
  if (const Config* config = Config::globalPtr()) {
    view.r = config->radarRadius;
    view.rotate = config->rotateRadar;
  }
  return view;
}

}  // namespace

// Reconciles the open frames with the party: frames of members still present are kept, other party
// frames go, and missing ones are created. With layoutChanged each party frame is removed and
// built anew.
void Client::refreshPartyFrames(bool layoutChanged) {
  GameWindowsPort& windows = gameWindows();
  std::vector<std::uint32_t> framed;
  std::vector<Form*> frames;
  // Walks a copy of the handles, so the loop stays valid if removeWindow changes forms.
  for (const SafePtr<Form>& handle : std::vector<SafePtr<Form>>(forms)) {
    Form* frame = handle.get();
    std::uint32_t member = 0;
    if (!frame || !windows.partyMember(*frame, member)) continue;
    if (!layoutChanged && findPartyMember(member)) {
      framed.push_back(member);
      frames.push_back(frame);
    } else {
      removeWindow(frame);
    }
  }
  std::erase_if(forms, [](const SafePtr<Form>& h) { return !h.get(); });
  const std::uint32_t self = player_ ? player_->serverId() : 0;
  for (const PartyMember& member : party) {
    // The player's own entry gets no frame. Without a player, self is 0.
    if (member.id == self || std::find(framed.begin(), framed.end(), member.id) != framed.end()) continue;
    GameWindowArgs args;
    args.name = "targetInfo";
    args.partyMember = member.id;
    if (Form* frame = addForm(windows.create(GameWindow::TargetInfo, args))) frames.push_back(frame);
  }
  // Stacked in design units from the player frame's marker, placed at the current scale;
  // the design position keeps the stacking when the interface is scaled again.
  short y = kPartyStackWithoutPlayerFrame;
  if (Form* playerFrame = heldForm(kHeldPlayerFrame, true)) {
    const Control* marker = playerFrame->findChild("partyMembersPos", true);
    // Without the marker the stack starts at the player frame's own y. A frame at 10 with its
    // marker at 120 gives 130.
    y = static_cast<short>(playerFrame->designPos.y + (marker ? marker->designPos.y : 0));
  }
  // Kept frames come first in the order of forms, then new ones in party order. With heights of 50
  // and a start of 400 they land at 400, 450 and 500.
  for (Form* frame : frames) {
    frame->designPos = Tvec<short, 2>(0, y);
    frame->pos = ui().scaleByPercent(frame->designPos);
    y = static_cast<short>(y + frame->designSize.y);
  }
}

void Client::showDuelResult() {
  const std::u16string self = player_ ? player_->name() : std::u16string();
  const bool won = duelResult != 0;
  const std::u16string& winner = won ? self : duelPartnerName;
  const std::u16string& loser = won ? duelPartnerName : self;
  // The winner is passed before the loser, because the text reads "<s> defeated <s> in the duel".
  const WideString line = FormatString(Localize(u"<s> победил в дуэли <s>").c_str(), winner, loser);
  chatPort().addMessage(std::u16string(line.view()), kNoticeChannel, u"");
  messageBox(localized(won ? u"Вы победили в дуэли" : u"Вы проиграли в дуэли"), nullptr, u"", u"", 0);
}

void Client::inviteToDuel(SessionEntity* entity) {
  if (!entity) return;
  duelPartner = entity;
  // The name is stored apart from the entity, so showDuelResult can name the partner without
  // reading the entity.
  duelPartnerName = entity->name();
  PacketWriter message(CQ_DUEL_INVITE);
  message.putU32(entity->serverId());
  link.queuePacket(message);
}

void Client::refreshBuffIcons() {
  GameWindowsPort& windows = gameWindows();
  for (int slot : {kHeldPlayerFrame, kHeldTargetFrame})
    if (Form* frame = heldForm(slot, true)) windows.refreshBuffTags(*frame);
}

void Client::refreshItemWindows() {
  GameWindowsPort& windows = gameWindows();
  for (int kind : {IS_QBAR, IS_TRADE, IS_GRIND})
    if (Form* window = heldForm(kHeldStorage + kind, true)) windows.rebuildGrid(*window);
}

Vect2f Client::worldToMinimap(float x, float y) const {
  const RadarView view = radarView();
  // Maps the square of side 2r around the camera's point to 0..1, with v growing downwards. For
  // centre (100, 100) and r = 50, the point (125, 125) gives (0.75, 0.25). Points outside the
  // square are not clamped.
  const Vect2f uv((x - (view.cx - view.r)) / (2 * view.r), 1 - (y - (view.cy - view.r)) / (2 * view.r));
  return view.rotate ? rotateAboutCentre(uv, -view.yaw) : uv;
}

Vect2f Client::minimapToWorld(float u, float v) const {
  const RadarView view = radarView();
  // Undoes worldToMinimap in reverse order: first the turn, with the opposite sign, then the
  // scaling. (0.75, 0.25) gives (125, 125) again.
  const Vect2f uv = view.rotate ? rotateAboutCentre(Vect2f(u, v), view.yaw) : Vect2f(u, v);
  return Vect2f(uv.x * (2 * view.r) + (view.cx - view.r), (1 - uv.y) * (2 * view.r) + (view.cy - view.r));
}

void Client::setLoadingProgress(float value) {
  if (Form* loading = heldForm(kHeldLoading, true)) gameWindows().setLoadingProgress(*loading, value);
}

// Closing is local; opening only asks the server, and no window is created here.
void Client::toggleCastles() {
  if (findForm("castles")) {
    closeForm("castles");
    return;
  }
  PacketWriter message(CQ_CASTLES);
  link.queuePacket(message);
}

// Consumes eight bytes of the message. With an offset of 30, a server value of 1030 becomes 1000.
std::int64_t Client::readServerTime(PacketReader& reader) const { return reader.getI64() - serverTimeOffset; }

bool Client::isItemOwner(std::uint32_t ownerId) const {
  if (!player_) return false;
  if (ownerId == player_->serverId()) return true;
  float s[4] = {};
  if (!player_->ownerStatistics(s)) return false;
  const float mark = std::max(s[0] + s[1] + s[2], s[3]);
  // An owner id may also be a float's bit pattern rotated left by one. If the larger value is
  // 1.0f, its bits 0x3F800000 become 0x7F000000.
  return ownerId == std::rotl(std::bit_cast<std::uint32_t>(mark), 1);
}

float groundHeightAt(float x, float y, float z) {
  SessionLocation* location = locationHolder().current();
  if (!location) return 0;
  // 128 x 128 tiles of 32 cells of half a unit, centred on the origin.
  constexpr float kHalfExtent = 128 * 32 * 0.5f / 2;
  float h = SessionLocation::kNoHeight;
  // The half extent is 1024 units, and a point exactly on the edge already counts as outside.
  if (std::fabs(x) < kHalfExtent && std::fabs(y) < kHalfExtent) {
    const float h0 = location->terrainHeight(x, y, 0);
    const float h1 = location->terrainHeight(x, y, 1);
    // Takes the layer nearer to z, layer 0 on a tie. For z = 5 with heights 0 and 6 the result is
    // 6.
    h = std::fabs(h1 - z) < std::fabs(h0 - z) ? h1 : h0;
  }
  float objectHeight = 0;
  if (location->staticObjectHeight(x, y, objectHeight)) {
    // The object's height is relative to the ground, so it is added to the chosen layer.
    const float top = h + objectHeight;
    if (top != SessionLocation::kNoHeight) return top;
  }
  return location->bridgeHeightAt(x, y, h);
}

// A notice whose expiry equals the current second has already expired.
bool isNoticeExpired(const EventNotice& notice) { return notice.expiry <= plat::unixTime(); }

void clampAppearance(std::uint32_t appearance[4], const std::vector<std::uint32_t>& faces,
                     const std::vector<std::uint32_t>& hairStyles) {
  const std::vector<std::uint32_t>* lists[2] = {&faces, &hairStyles};
  for (int i = 0; i < 2; ++i) {
    const std::vector<std::uint32_t>& allowed = *lists[i];
    // Entry 2 is the face and entry 3 the hair style; 0 and 1 stay untouched. With {3, 5} allowed,
    // 4 becomes 3 and 5 stays. An empty list permits any value.
    std::uint32_t& value = appearance[2 + i];
    if (!allowed.empty() && std::find(allowed.begin(), allowed.end(), value) == allowed.end()) value = allowed.front();
  }
}
