// The player's commands: the input actions that belong to the session as a whole (Escape
// and its cascade of closing windows, the quick-bar keys, the window toggles, screenshots,
// the bug report, resurrection and the privileged commands).
#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <limits>
#include <string>

#include "app/config/config.h"
#include "app/events/input_services.h"
#include "app/input/input_module.h"
#include "app/localization/localization.h"
#include "app/state/app_state.h"
#include "core/image/screenshot.h"
#include "interface/core/form.h"
#include "interface/core/ui.h"
#include "interface/forms/dialog_actions.h"
#include "logic/records/storage_id.h"
#include "net/link/message_ids.h"
#include "net/session/client.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/window.h"

namespace {

// Privilege bits of the player's mask (low word).
constexpr std::uint32_t kPrivResurrect = 1u << 4;
// The holder of this bit may always move to the cursor; the holder of the next one only while the
// player's cursorMoveFlag() is set as well.
constexpr std::uint32_t kPrivMoveToCursor = 1u << 7;
constexpr std::uint32_t kPrivMoveToCursorFlagged = 1u << 8;
constexpr std::uint32_t kPrivItemShop = 1u << 13;

// The rest ability of every character.
constexpr std::uint32_t kRestAbility = 154;
// The location kind where nobody moves by the cursor.
constexpr std::int32_t kLocationNoCursorMove = 2;
// The remote shop's operation.
constexpr std::int32_t kRemoteShopOperation = 0;
constexpr std::int32_t kScreenshotCooldownMs = 250;

// The quit question: "yes" closes the main window.
class Op final : public MessageBoxAction {
 public:
  // The close request is posted, not carried out here, so this call returns before the main window
  // handles it. Answering "no" does nothing.
  void exec(bool answer) override {
    if (answer) plat::postMessage(shell_window().hwnd, plat::WM_CLOSE, 0, 0);
  }
};

// The flag and the root control change together: the toggle key and Escape read only the flag to
// learn whether the interface is shown.
void setInterfaceVisible(bool visible) {
  if (visible)
    app_state().flags |= kAppInterfaceVisible;
  else
    app_state().flags &= ~kAppInterfaceVisible;
  ui().root.setVisible(visible);
}

bool shiftHeld() {
  input_services_c& input = input_services();
  return input.key_down(vkey::lshift) || input.key_down(vkey::rshift);
}

// The number after the last "_" of a screenshot's base name when the text before it is
// the prefix: its leading digits (0 when there are none); nothing for a name of another
// prefix or a number past 32 bits.
bool screenshotNumber(std::string_view base, std::string_view prefix, std::uint32_t& out) {
  const std::size_t underscore = base.rfind('_');
  // With the prefix "screen_240305", the base "screen_240305_012" gives 12. The bare
  // "screen_240305" fails, since the text before its last underscore is just "screen".
  if (underscore == std::string_view::npos || base.substr(0, underscore) != prefix) return false;
  std::uint64_t n = 0;
  for (char c : base.substr(underscore + 1)) {
    if (c < '0' || c > '9') break;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after every digit, so n is at most 32 bits wide before the next multiplication and
    // the 64-bit value cannot wrap.
    if (n > std::numeric_limits<std::uint32_t>::max()) return false;
  }
  out = static_cast<std::uint32_t>(n);
  return true;
}

}  // namespace

// Works in two stages. Escape, Enter, screenshots and the bug report are tried first and do not
// depend on being in the game; the remaining keys need the quick-bar window to exist, even hidden,
// and the chat input to be closed.
std::uint32_t Client::gmessage_input(gmessage_param_s& param) {
  const input_event_s event = param.get<input_event_s>();
  if (event.state == 0) return 0;
  const std::int32_t action = event.action;

  switch (action) {
    case G_PL_ESCAPE:
    case G_PL_RESET_TARGET: {
      // Brings a hidden interface back before anything else, so whatever this press opens or
      // closes can be seen.
      if (!(app_state().flags & kAppInterfaceVisible)) setInterfaceVisible(true);
      bool handled = false;
      if (player_) {
        // One press undoes one thing. While casting with a target selected, the first Escape stops
        // the cast, the second drops the target, and only the third gets to the windows.
        handled = player_->cancelCast();
        if (!handled && player_->target()) {
          player_->setTarget(nullptr);
          handled = true;
        }
      }
      if (handled || action != G_PL_ESCAPE) return 0;
      // Goes from the highest escape level down and stops at the first pass that found a visible
      // window. The main menu, the login or the quit question comes only when nothing was left to
      // close.
      for (int level = 3; level >= 1; --level)
        if (closeForms(level)) return 0;
      if (state == ClientState::InGame) {
        toggleMainMenu();
      } else if (state == ClientState::Connecting) {
        showLogin();
      } else if (state == ClientState::Login) {
        messageBox(Localize(u"Хотите выйти из игры?").c_str(), new Op, u"", u"", 0);
      }
      return 0;
    }
    case G_PL_ENTER:
      // Enter only opens the input here; while it is already open the key has no effect in this
      // method.
      if (heldForm(kHeldStorage + IS_QBAR, true) && !chatInputOpen) openChatInput();
      return 0;
    case A_SCREENSHOT:
      takeScreenshot();
      return 0;
    case A_SEND_BUG:
      togglePostBugForm();
      return 0;
    default:
      break;
  }

  // The game's keys: only in the game, and not while the chat input takes the keys.
  if (!heldForm(kHeldStorage + IS_QBAR, true) || chatInputOpen) return 0;
  if (action >= G_PL_SKILL1 && action <= G_PL_SKILL24) {
    // The quick-bar slot is the distance from G_PL_SKILL1, so the first key uses slot 0 and the
    // fifth slot 4. The action constants must stay consecutive for this to hold.
    if (player_) player_->useItem(makeStorageId(IS_QBAR, 0, static_cast<std::uint32_t>(action - G_PL_SKILL1)), 0, true);
    return 0;
  }
  switch (action) {
    case G_PL_SKILL_REST:
      if (player_) player_->useAbility(kRestAbility);
      break;
    case G_PL_TOGGLE_UI:
      setInterfaceVisible(!(app_state().flags & kAppInterfaceVisible));
      break;
    case G_PL_TOGGLE_BAG:
      toggleBag();
      break;
    case G_PL_TOGGLE_EQUIP:
      toggleEquipForm();
      break;
    case G_PL_TOGGLE_ABILITIES:
      toggleAbilitiesForm();
      break;
    case G_PL_TOGGLE_MAP:
      toggleMapForm();
      break;
    case G_PL_TOGGLE_BUDDY:
      toggleBuddiesForm();
      break;
    case G_PL_TOGGLE_OPTIONS:
      toggleOptions();
      break;
    case G_PL_TOGGLE_GUILD:
      // Opening needs data from the server, so the key only sends a request and creates no window
      // here. An existing window, even a hidden one, is removed instead.
      if (findForm("guild")) {
        closeForm("guild");
      } else if (player_ && player_->guildId() != 0) {
        PacketWriter request(CQ_GUILD_INFO_EX);
        request.putU32(0);
        link.queuePacket(request);
      }
      break;
    case G_PL_TOGGLE_SHOP:
      toggleRemoteShop();
      break;
    case G_MOVE_TO_CURSOR:
      moveToCursor();
      break;
    case G_RESURRECT:
      if (player_ && !player_->alive() && player_->hasPrivilege(kPrivResurrect, 0)) {
        PacketWriter request(CQ_RESURRECT);
        link.queuePacket(request);
      }
      break;
    case G_ITEM_SHOP:
      if (player_ && player_->hasPrivilege(kPrivItemShop, 0)) toggleItemShop();
      break;
    case G_DBG_SHOW_STATS_PLAYERS: {
      PacketWriter request(CQ_SYS_MESSAGE);
      request.writeUtf8("stat");
      link.queuePacket(request);
      break;
    }
    default:
      break;
  }
  return 0;
}

// If the remote shop is open, it closes and that is all. A shop of another operation is closed and
// the remote one requested at once, so a single press replaces it. The window itself is not
// created here.
void Client::toggleRemoteShop() {
  if (Form* shop = findForm("npcShop")) {
    // The operation must be read before closeForm, after which the shop pointer may no longer be
    // used.
    const std::int32_t operation = gameWindows().shopOperation(*shop);
    closeForm("npcShop");
    if (operation == kRemoteShopOperation) return;
  }
  PacketWriter request(CQ_ACTIVATE_NPCOP);
  request.putU32(static_cast<std::uint32_t>(kRemoteShopOperation));
  request.putU32(1);
  link.queuePacket(request);
}

// Picks the destination from the first that applies: the visible map window, the minimap under the
// mouse, or the cursor in the world. The target is dropped and the current movement stopped
// beforehand, and the move is sent last, once the position has been dealt with.
void Client::moveToCursor() {
  if (!player_) return;
  const bool allowed = player_->hasPrivilege(kPrivMoveToCursor, 0) ||
                       (player_->hasPrivilege(kPrivMoveToCursorFlagged, 0) && player_->cursorMoveFlag());
  if (!allowed) return;
  if (SessionLocation* location = locationHolder().current(); location && location->kind() == kLocationNoCursorMove)
    return;
  player_->setTarget(nullptr);
  player_->stopMoving(false);
  GameWindowsPort& windows = gameWindows();
  if (Form* map = heldForm(kHeldMap, false)) {
    windows.goToCursor(*map);
  } else {
    Form* minimap = heldForm(kHeldMiniMap, false);
    Control* area = minimap ? minimap->findChild("map", true) : nullptr;
    bool placed = false;
    // An area without size is skipped, which also keeps the divisions below away from zero.
    if (area && area->size.x > 0 && area->size.y > 0) {
      const Tvec<short, 2> corner = area->getAbsolutePos();
      const int cx = ui().mousePos.x - corner.x;
      const int cy = ui().mousePos.y - corner.y;
      // The far edges are excluded: in an area 200 wide, cx runs from 0 to 199 and the fraction
      // stays below 1. A cx of 50 gives 0.25.
      if (cx >= 0 && cy >= 0 && cx < area->size.x && cy < area->size.y) {
        float x = 0;
        float y = 0;
        if (windows.minimapPoint(*minimap, static_cast<float>(cx) / area->size.x,
                                 static_cast<float>(cy) / area->size.y, x, y))
          player_->setPosition(x, y);
        // Set even when minimapPoint finds no position, so a cursor over the minimap never falls
        // through to the world behind it.
        placed = true;
      }
    }
    if (!placed) player_->cursorAction();
  }
  player_->sendMove(4);
}

void Client::takeScreenshot() {
  const std::int32_t t = now();
  // The value -1 switches the check off. After a screenshot at 1000 the limit is 1250: a press at
  // 1249 is ignored, one at 1250 is taken.
  if (screenshotCooldown != -1 && t < screenshotCooldown) return;

  const std::time_t seconds = static_cast<std::time_t>(plat::unixTime());
  std::tm date{};
  // The date is in UTC, so the prefix changes at midnight UTC and not at local midnight.
  gmtime_r(&seconds, &date);
  char prefix[32];
  std::snprintf(prefix, sizeof prefix, "screen_%02u%02u%02u", static_cast<unsigned>(date.tm_year % 100),
                static_cast<unsigned>(date.tm_mon + 1), static_cast<unsigned>(date.tm_mday));
  plat::createDirectories("screenshots");

  const Config* config = Config::globalPtr();
  const ScreenshotType setting = config ? config->screenShotsType : SCREENSHOT_JPG;
  const int quality = config ? config->jpgScreenShotQuality : 93;
  const char* extension = setting == SCREENSHOT_BMP ? "bmp" : setting == SCREENSHOT_PNG ? "png" : "jpg";
  // Shift takes the other format for one picture: png when jpg is configured, jpg when bmp or png
  // is.
  if (shiftHeld()) extension = setting == SCREENSHOT_JPG ? "png" : "jpg";

  // Only files with the chosen extension are listed, so each format has its own numbering.
  const std::vector<plat::DirEntry> files = plat::listDirectory(std::string("screenshots\\*.") + extension);
  std::uint32_t number = 0;
  if (!files.empty()) {
    bool found = false;
    std::uint32_t largest = 0;
    for (const plat::DirEntry& file : files) {
      std::string_view base(file.name);
      if (const std::size_t dot = base.rfind('.'); dot != std::string_view::npos) base = base.substr(0, dot);
      std::uint32_t n = 0;
      if (!screenshotNumber(base, prefix, n)) continue;
      // The found flag tells "no match yet" apart from a file that really has number 0.
      if (!found || n > largest) largest = n;
      found = true;
    }
    // Past the last number there is none to take: nothing is overwritten.
    if (found && largest == std::numeric_limits<std::uint32_t>::max()) return;
    // One above the largest number, so gaps are not filled: 3 and 7 give 8. A folder with no file
    // of this extension starts at 0, one with files but none of this prefix at 1.
    number = found ? largest + 1 : 1;
  }

  char name[96];
  // Three digits are the minimum width, not a limit: 7 becomes 007 and 1000 stays 1000.
  std::snprintf(name, sizeof name, "screenshots\\%s_%03" PRIu32 ".%s", prefix, number, extension);
  const servlib::screenshot_format_e format = extension[0] == 'b'   ? servlib::screenshot_format_e::bmp
                                              : extension[0] == 'p' ? servlib::screenshot_format_e::png
                                                                    : servlib::screenshot_format_e::jpeg;
  // A file that cannot be written is skipped without a message.
  servlib::save_screenshot(name, format, quality);
  // Counted from the time read on entry and set whether or not the file could be written. The
  // early return for exhausted numbers does not start the cooldown.
  screenshotCooldown = t + kScreenshotCooldownMs;
}
