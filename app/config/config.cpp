/*
 * Holds the player's settings, moves them between memory, the input module and a text file, and
 * owns the one process-wide record. That record is filled in layers: the bindings of the input
 * module, then the settings file, then the graphics command-line switches. One serialize method
 * serves reading and writing, so both use the same names and order. Destroying the process-wide
 * record saves it through a temporary file and a rename; copies do not take over the mark that
 * causes this. Key bindings are reached through the function pointers in configLinks.
 */
#include "app/config/config.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>

#include "app/config/links.h"
#include "app/config/save_seam.h"
#include "app/config/vector_adaptor.h"
#include "app/input/input_module.h"
#include "core/util/command_line.h"
#include "platform/display.h"
#include "platform/fs.h"
#include "platform/screen.h"
#include "platform/window.h"
#include "refl/EnumDescription.h"
#include "refl/MathSerialize.h"
#include "refl/Serializer.h"
#include "refl/StringAdapters.h"
#include "refl/DamagedInput.h"
#include "refl/TextIArchive.h"
#include "refl/TextOArchive.h"

namespace {

// Fails when there is no input module yet, which add_default_events takes as an unbound slot. Mind
// the argument order: slot comes first here, while inputSetBinding starts with the scan and has
// the slot third.
bool inputGetBinding(int slot, int action, int& scan, int& mod1, int& mod2, int& mod3) {
  module_input_c* input = module_input_c::instance();
  return input && input->get_binding(slot, action, scan, mod1, mod2, mod3);
}

void inputSetBinding(int scan, int action, int slot, int mod1, int mod2, int mod3) {
  if (module_input_c* input = module_input_c::instance()) input->set_binding(scan, action, slot, mod1, mod2, mod3);
}

ConfigLinks defaultLinks() {
  ConfigLinks links;
  links.getBinding = &inputGetBinding;
  links.setBinding = &inputSetBinding;
  links.actionName = &module_input_c::action_name;
  return links;
}

}  // namespace

// The table is filled with the input module's functions on first use. The reference is writable,
// so a caller can replace single entries; ResetConfigLinks puts the defaults back and clears every
// other link.
ConfigLinks& configLinks() {
  static ConfigLinks links = defaultLinks();
  return links;
}

void ResetConfigLinks() { configLinks() = defaultLinks(); }

namespace config_save_seam {
// When set, saveTo calls it with the finished temporary file just before the rename. Returning
// false ends the save there: the settings file is untouched and the temporary file stays on disk.
bool (*beforeRename)(const char* tempName) = nullptr;
}

namespace {

// Null until createGlobal and again after destroyGlobal; this pointer owns the record.
Config* g_config = nullptr;

bool serializeShorts(void* object, refl::Archive& ar) {
  auto* v = static_cast<Tvec<short, 2>*>(object);
  ar(v->x, "", "^x");
  ar(v->y, "", "^y");
  return true;
}

// The main window's place or size. Read from a text, a value that is not a number or
// lies past a short's range is missing: the entry keeps what it had.
bool serializeWindowShorts(void* object, refl::Archive& ar) {
  // Only text input needs the range check; writing, and reading from other archives, transfer the
  // shorts directly.
  if (!ar.isInput() || !dynamic_cast<refl::TextIArchive*>(&ar)) return serializeShorts(object, ar);
  auto* v = static_cast<Tvec<short, 2>*>(object);
  // Read as doubles so that a value such as 40000 is seen as out of range instead of being
  // narrowed first. Starting from the present values lets an absent number keep them.
  double x = v->x, y = v->y;
  ar(x, "", "^x");
  ar(y, "", "^y");
  const auto take = [](double read, short& into) {
    // The range is tested before rounding, so the rounded value fits a short: 100.6 becomes 101,
    // while 40000 or a NaN leaves the old number.
    if (std::isfinite(read) && read >= SHRT_MIN && read <= SHRT_MAX) into = static_cast<short>(std::lround(read));
  };
  take(x, v->x);
  take(y, v->y);
  return true;
}

bool serializeInts(void* object, refl::Archive& ar) {
  auto* v = static_cast<Tvec<int, 2>*>(object);
  ar(v->x, "", "^x");
  ar(v->y, "", "^y");
  return true;
}

// One element of the window lists: "first" the name, "second" the value.
template <class V, bool (*SerializeValue)(refl::Archive&, V&, const char*, const char*)>
struct FormEntry {
  // Borrowed: the entry must outlive the transfer, which holds because FormEntry is a local of
  // serializeFormEntry.
  std::pair<TString<char>, V>* entry;
  void serialize(refl::Archive& ar) {
    ar(entry->first, "first", "^");
    SerializeValue(ar, entry->second, "second", "^");
  }
};

// Gives the archive's own pair transfer the signature that the list templates expect, to match
// SerializeShortPair.
bool serializeFloatPair(refl::Archive& ar, Tvec<float, 2>& v, const char* name, const char* label) {
  return ar(v, name, label);
}

// One (name, value) element of a window list, as a FormEntry structure.
template <class V, bool (*SerializeValue)(refl::Archive&, V&, const char*, const char*)>
bool serializeFormEntry(refl::Archive& ar, std::pair<TString<char>, V>& entry, const char* name,
                        const char* label) {
  FormEntry<V, SerializeValue> e{&entry};
  return ar(e, name, label);
}

template <class V, bool (*SerializeValue)(refl::Archive&, V&, const char*, const char*)>
using FormListAdaptor = VectorAdaptor<std::pair<TString<char>, V>, &serializeFormEntry<V, SerializeValue>>;

template <class List>
void sortByName(List& list) {
  // Orders by name alone, and std::sort is not stable, so entries with equal names may end up in
  // either order.
  std::sort(list.begin(), list.end(),
            [](const auto& a, const auto& b) { return a.first.view() < b.first.view(); });
}

// Every action whose bindings the settings file keeps.
constexpr int kDefaultEventOrder[] = {35, 34, 36, 37, 40, 41, 42, 39, 33, 44, 32, 7,  8,
                                      9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
                                      22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 48, 49, 0};

// The highest action id that is passed to actionName; EventsView skips ids outside 0 to 53, so
// such bindings are not kept in the file.
constexpr int kLastNamedAction = 53;

// The bindings as one structure whose members are named after the actions.
struct EventsView {
  Config* config;
  void serialize(refl::Archive& ar) {
    const ConfigLinks& links = configLinks();
    if (!links.actionName) return;
    // Walks the events already in the record, on input too: an action that is not in the list is
    // not looked for in the file. That is why add_default_events has to run before load.
    for (auto& [id, event] : config->events) {
      if (id < 0 || id > kLastNamedAction) continue;
      const char* name = links.actionName(id);
      if (name) ar(event, name, name);
    }
  }
};

// Flushes the file's data to disk through a fresh descriptor. A read-only one is enough, because
// fsync acts on the file and not on what this descriptor wrote.
bool syncFile(const char* path) {
  int fd = ::open(plat::resolvePath(path).c_str(), O_RDONLY);
  if (fd < 0) return false;
  bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

// A rename is a change of the folder, so the folder itself has to be flushed for the new name to
// survive a power loss. "a/b.txt" gives "a", "/b.txt" gives "/" and a bare name gives ".".
// Failures are ignored, as the file is already replaced by then.
void syncFolderOf(const std::string& path) {
  std::string folder = ".";
  std::size_t slash = path.find_last_of('/');
  if (slash != std::string::npos) folder = slash == 0 ? "/" : path.substr(0, slash);
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

bool SerializeShortPair(refl::Archive& ar, Tvec<short, 2>& v, const char* name, const char* label) {
  return ar(refl::Serializer(refl::TypeID::get<Tvec<short, 2>>(), &v, sizeof(v), &serializeShorts),
            name, label);
}

bool SerializeIntPair(refl::Archive& ar, Tvec<int, 2>& v, const char* name, const char* label) {
  return ar(refl::Serializer(refl::TypeID::get<Tvec<int, 2>>(), &v, sizeof(v), &serializeInts), name,
            label);
}

bool SerializeFormsPos(refl::Archive& ar, FormPosList& list, const char* name, const char* label) {
  bool r = FormListAdaptor<Tvec<float, 2>, &serializeFloatPair>(list).transfer(ar, name, label);
  // Sorting happens in both directions, so saving can also reorder the list of the record being
  // saved.
  SortFormsPos(list);
  return r;
}

bool SerializeFormsSize(refl::Archive& ar, FormSizeList& list, const char* name, const char* label) {
  bool r = FormListAdaptor<Tvec<short, 2>, &SerializeShortPair>(list).transfer(ar, name, label);
  SortFormsSize(list);
  return r;
}

// Repairs window entries after reading. Places are fractions held to 0 to 1, so 1.5 becomes 1 and
// -0.2 becomes 0; a NaN fails both comparisons and becomes 0 too. A size with a side of 0 or less
// is dropped as a whole entry.
void KeepFormPlacesOnScreen(FormPosList& places, FormSizeList& sizes) {
  for (auto& [name, place] : places)
    for (float* fraction : {&place.x, &place.y})
      *fraction = *fraction > 1.0f ? 1.0f : *fraction >= 0.0f ? *fraction : 0.0f;
  std::erase_if(sizes, [](const auto& entry) { return entry.second.x <= 0 || entry.second.y <= 0; });
}

void SortFormsPos(FormPosList& list) { sortByName(list); }
void SortFormsSize(FormSizeList& list) { sortByName(list); }

void Config::Scans::serialize(refl::Archive& ar) {
  ar(scan, "", "scan");
  ar(mod1, "", "mod1");
  ar(mod2, "", "mod2");
  ar(mod3, "", "mod3");
}

void Config::Event::serialize(refl::Archive& ar) { ar(slots, "slots", "slots"); }

Config::Config() {
  connectHost = "gamehost";
  set_default_graphics();
}

Config::Config(const Config& other) { copyFrom(other); }

Config& Config::operator=(const Config& other) {
  if (this != &other) copyFrom(other);
  return *this;
}

// Copies every field except the process-wide mark, so a copy never writes the file.
void Config::copyFrom(const Config& o) {
  // A field added to Config needs a line in this list, or a copy silently keeps its own value for
  // it.
  bool keep = isGlobal_;
  protocolVersion = o.protocolVersion;
  accountId = o.accountId;
  login = o.login;
  passwordHash = o.passwordHash;
  saveLogin = o.saveLogin;
  savePassword = o.savePassword;
  loginIndex = o.loginIndex;
  connectHost = o.connectHost;
  connectPort = o.connectPort;
  charIndex = o.charIndex;
  worldName = o.worldName;
  forceAdapter = o.forceAdapter;
  adapterIndex = o.adapterIndex;
  monitorDevice = o.monitorDevice;
  fullscreen = o.fullscreen;
  vSync = o.vSync;
  hwCursor = o.hwCursor;
  trippleBuffer = o.trippleBuffer;
  fullscreenSize = o.fullscreenSize;
  windowSize = o.windowSize;
  windowPos = o.windowPos;
  windowMaximized = o.windowMaximized;
  textureFilter = o.textureFilter;
  textureQuality = o.textureQuality;
  multisampleType = o.multisampleType;
  multisampleQuality = o.multisampleQuality;
  ptransparencyQuality = o.ptransparencyQuality;
  shadows = o.shadows;
  selfShadowing = o.selfShadowing;
  shadowsRes = o.shadowsRes;
  grass = o.grass;
  clothes = o.clothes;
  grassDistance = o.grassDistance;
  Gamma = o.Gamma;
  radarRadius = o.radarRadius;
  radarAlpha = o.radarAlpha;
  questsAlpha = o.questsAlpha;
  enableTilesTexCache = o.enableTilesTexCache;
  displayModes = o.displayModes;
  reflection = o.reflection;
  screenShotsType = o.screenShotsType;
  jpgScreenShotQuality = o.jpgScreenShotQuality;
  sound3dVolume = o.sound3dVolume;
  musicVolume = o.musicVolume;
  soundUiVolume = o.soundUiVolume;
  sound3dOn = o.sound3dOn;
  musicOn = o.musicOn;
  soundUiOn = o.soundUiOn;
  swapMouse = o.swapMouse;
  showMyName = o.showMyName;
  showMyHealth = o.showMyHealth;
  showHoveredName = o.showHoveredName;
  showTargetName = o.showTargetName;
  showTargetHealth = o.showTargetHealth;
  showPartyNames = o.showPartyNames;
  showCharNames = o.showCharNames;
  showNpcNames = o.showNpcNames;
  showAccessibleItemNames = o.showAccessibleItemNames;
  showInaccessibleItemNames = o.showInaccessibleItemNames;
  showAllCharsDamage = o.showAllCharsDamage;
  rotateRadar = o.rotateRadar;
  rejectTrade = o.rejectTrade;
  askWhenDropEquip = o.askWhenDropEquip;
  autoSelectTarget = o.autoSelectTarget;
  headGear = o.headGear;
  advancedHints = o.advancedHints;
  lockQBar = o.lockQBar;
  bigQBar = o.bigQBar;
  showQuestList = o.showQuestList;
  uiScale = o.uiScale;
  uiCursorScale = o.uiCursorScale;
  guildShowOnline = o.guildShowOnline;
  guildSortUp = o.guildSortUp;
  guildSortIndex = o.guildSortIndex;
  buddySortUp = o.buddySortUp;
  buddySortIndex = o.buddySortIndex;
  timerMode = o.timerMode;
  currency = o.currency;
  optionsTab = o.optionsTab;
  formsPos = o.formsPos;
  formsSize = o.formsSize;
  chat = o.chat;
  std::copy(std::begin(o.sessionFlags), std::end(o.sessionFlags), sessionFlags);
  std::copy(std::begin(o.sessionValues), std::end(o.sessionValues), sessionValues);
  hideNumbersWithUI = o.hideNumbersWithUI;
  hideNamesWithUI = o.hideNamesWithUI;
  hideSilhouettesWithUI = o.hideSilhouettesWithUI;
  hideAgroSignsWithUI = o.hideAgroSignsWithUI;
  itemShopText = o.itemShopText;
  abilitiesText = o.abilitiesText;
  events = o.events;
  isGlobal_ = keep;
}

Config::~Config() {
  // Only the process-wide record writes itself out; temporary copies are destroyed without
  // touching the file. The result of the save is not looked at.
  if (isGlobal_) save(*this);
}

// The entry names are the file format: renaming one makes existing files lose that setting.
// Several fields that copyFrom copies do not appear here and so are not kept between runs, among
// them passwordHash, connectHost, connectPort, adapterIndex and the session arrays.
void Config::serialize(refl::Archive& ar) {
  ar(protocolVersion, "protocolVersion", nullptr);
  ar(accountId, "accountId", nullptr);
  // Written only if the player chose to keep it. On input it is read regardless, because saveLogin
  // comes later and still holds its earlier value at this point.
  if (saveLogin || ar.isInput()) ar(login, "login", nullptr);
  ar(saveLogin, "saveLogin", nullptr);
  ar(savePassword, "savePassword", nullptr);
  ar(loginIndex, "loginIndex", nullptr);
  ar(charIndex, "charIndex", nullptr);
  ar(worldName, "worldName", nullptr);

  ar.openBlock("graphics", "Graphics");
  ar(forceAdapter, "forceAdapter", "forceAdapter");
  ar(vSync, "vSync", "vSync");
  ar(hwCursor, "hwCursor", "hwCursor");
  ar(trippleBuffer, "trippleBuffer", "trippleBuffer");
  ar(fullscreen, "fullscreen", "Fullscreen");
  SerializeShortPair(ar, fullscreenSize, "fullscreenSize", nullptr);
  // Window place and size use the checked reader, unlike fullscreenSize above, so one damaged
  // number does not spoil the other.
  ar(refl::Serializer(refl::TypeID::get<Tvec<short, 2>>(), &windowPos, sizeof(windowPos), &serializeWindowShorts),
     "windowPos", nullptr);
  ar(refl::Serializer(refl::TypeID::get<Tvec<short, 2>>(), &windowSize, sizeof(windowSize), &serializeWindowShorts),
     "windowSize", nullptr);
  ar(windowMaximized, "windowMaximized", nullptr);
  ar(textureFilter, "textureFilter", "Texture filter");
  ar(textureQuality, "textureQuality", "textureQuality");
  ar(multisampleType, "multisampleType", "MultisampleType");
  ar(multisampleQuality, "multisampleQuality", "MultisampleQuality");
  ar(ptransparencyQuality, "ptransparencyQuality", "ptransparencyQuality");
  ar(shadows, "shadows", "shadows");
  ar(selfShadowing, "selfShadowing", "selfShadowing");
  ar(shadowsRes, "shadowsRes", "shadowsRes");
  ar(grass, "grass", "grass");
  ar(clothes, "clothes", "clothes");
  ar(grassDistance, "grassDistance", "Grass distance");
  ar(Gamma, "Gamma", "gamma");
  ar(reflection, "reflection", "Reflection");
  ar(screenShotsType, "screenShotsType", "screenShotsType");
  ar(jpgScreenShotQuality, "jpgScreenShotQuality", "jpgScreenShotQuality");
  ar(enableTilesTexCache, "enableTilesTexCache", "enableTilesTexCache");
  ar.closeBlock();

  ar.openBlock("sound", "Sound");
  ar(sound3dVolume, "sound3dVolume", "sound3dVolume");
  ar(musicVolume, "musicVolume", "musicVolume");
  ar(soundUiVolume, "soundUiVolume", "soundUiVolume");
  ar(sound3dOn, "sound3dOn", "sound3dOn");
  ar(musicOn, "musicOn", "musicOn");
  ar(soundUiOn, "soundUiOn", "soundUiOn");
  ar.closeBlock();

  ar.openBlock("interface", "Interface");
  ar(swapMouse, "swapMouse", "swapMouse");
  ar(showMyName, "showMyName", "showMyName");
  ar(showMyHealth, "showMyHealth", "showMyHealth");
  ar(showTargetName, "showTargetName", "showTargetName");
  ar(showTargetHealth, "showTargetHealth", "showTargetHealth");
  ar(showPartyNames, "showPartyNames", "showPartyNames");
  ar(showCharNames, "showCharNames", "showCharNames");
  ar(showNpcNames, "showNpcNames", "showNpcNames");
  ar(showAccessibleItemNames, "showAccessibleItemNames", "showAccessibleItemNames");
  ar(showInaccessibleItemNames, "showInaccessibleItemNames", "showInaccessibleItemNames");
  ar(showAllCharsDamage, "showAllCharsDamage", "showAllCharsDamage");
  ar(showHoveredName, "showHoveredName", "showHoveredName");
  ar(rotateRadar, "rotateRadar", "rotateRadar");
  ar(radarRadius, "radarRadius", "radarRadius");
  ar(radarAlpha, "radarAlpha", "radarAlpha");
  ar(questsAlpha, "questsAlpha", "questsAlpha");
  ar(rejectTrade, "rejectTrade", "rejectTrade");
  ar(askWhenDropEquip, "askWhenDropEquip", "askWhenDropEquip");
  ar(autoSelectTarget, "autoSelectTarget", "autoSelectTarget");
  ar(headGear, "headGear", "headGear");
  ar(advancedHints, "advancedHints", "advancedHints");
  ar(lockQBar, "lockQBar", "lockQBar");
  ar(bigQBar, "bigQBar", "bigQBar");
  ar(showQuestList, "showQuestList", "showQuestList");
  ar(uiScale, "uiScale", "uiScale");
  ar(uiCursorScale, "uiCursorScale", "uiCursorScale");
  ar(guildShowOnline, "guildShowOnline", nullptr);
  ar(guildSortUp, "guildSortUp", nullptr);
  ar(guildSortIndex, "guildSortIndex", nullptr);
  ar(buddySortUp, "buddySortUp", nullptr);
  ar(buddySortIndex, "buddySortIndex", nullptr);
  ar(timerMode, "timerMode", "timerMode");
  ar(currency, "currency", "currency");
  ar(optionsTab, "optionsTab", "optionsTab");
  ar(hideNumbersWithUI, "hideNumbersWithUI", "hideNumbersWithUI");
  ar(hideNamesWithUI, "hideNamesWithUI", "hideNamesWithUI");
  ar(hideSilhouettesWithUI, "hideSilhouettesWithUI", "hideSilhouettesWithUI");
  ar(hideAgroSignsWithUI, "hideAgroSignsWithUI", "hideAgroSignsWithUI");
  ar.closeBlock();

  SerializeFormsPos(ar, formsPos, "formsPos", "formsPos");
  SerializeFormsSize(ar, formsSize, "formsSize", "formsSize");
  // Only values from outside are repaired; on output the lists are written as they stand.
  if (ar.isInput()) KeepFormPlacesOnScreen(formsPos, formsSize);
  // A temporary view over this record, so the bindings appear as one block with an entry per
  // action name.
  EventsView view{this};
  ar(view, "Events", "events");
  ar(chat, "chat", "chat");
}

// Also resets the window rectangle and the interface scales, not just picture quality. It touches
// only the record; nothing is applied to the device here.
void Config::set_default_graphics() {
  forceAdapter = -1;
  vSync = false;
  hwCursor = true;
  trippleBuffer = false;
  fullscreen = false;
  fullscreenSize = {0, 0};
  windowPos = kDefaultWindowPos;
  windowSize = kDefaultWindowSize;
  windowMaximized = true;
  textureFilter = 4;
  textureQuality = 0;
  multisampleType = 0;
  multisampleQuality = 0;
  ptransparencyQuality = 1;
  shadows = true;
  selfShadowing = true;
  shadowsRes = 2048;
  grass = true;
  clothes = true;
  grassDistance = 40.0f;
  Gamma = 0.5f;
  reflection = 1;
  uiScale = 100;
  uiCursorScale = 100;
  enableTilesTexCache = false;
  adapterIndex = 0;
}

// Sets nearly the same fields as set_default_graphics to their cheapest values;
// enableTilesTexCache is not among them and keeps what it had.
void Config::set_min_graphics() {
  forceAdapter = -1;
  fullscreen = false;
  vSync = true;
  hwCursor = true;
  trippleBuffer = false;
  shadows = false;
  selfShadowing = false;
  shadowsRes = 1024;
  fullscreenSize = {0, 0};
  windowPos = kDefaultWindowPos;
  windowSize = kDefaultWindowSize;
  windowMaximized = true;
  textureFilter = 1;
  textureQuality = 2;
  multisampleType = 0;
  multisampleQuality = 0;
  ptransparencyQuality = 0;
  grass = false;
  clothes = false;
  grassDistance = 40.0f;
  Gamma = 0.5f;
  reflection = 0;
  uiScale = 100;
  uiCursorScale = 100;
  adapterIndex = 0;
}

// Finds the entry or creates it, and keeps the list sorted by action id, which the binary search
// relies on. With ids 7 and 9 present, asking for 8 lands on 9, does not match, and inserts the
// new entry before it.
Config::Event& Config::event(int action) {
  auto it = std::lower_bound(events.begin(), events.end(), action,
                             [](const std::pair<int, Event>& e, int id) { return e.first < id; });
  if (it == events.end() || it->first != action) it = events.insert(it, {action, Event{}});
  return it->second;
}

// The same search without inserting: null means that the action has no entry. It depends on the
// order that event() maintains.
const Config::Event* Config::findEvent(int action) const {
  auto it = std::lower_bound(events.begin(), events.end(), action,
                             [](const std::pair<int, Event>& e, int id) { return e.first < id; });
  return it != events.end() && it->first == action ? &it->second : nullptr;
}

// Takes the bindings the input module has at this moment as the defaults, so it must run before a
// settings file is pushed into that module.
void Config::add_default_events() {
  const ConfigLinks& links = configLinks();
  for (int action : kDefaultEventOrder) {
    Event& e = event(action);
    for (int slot = 0; slot < 2; ++slot) {
      Scans s;
      // A failed query may have filled some of the numbers already, so the slot is reset as a
      // whole.
      if (!links.getBinding || !links.getBinding(slot, action, s.scan, s.mod1, s.mod2, s.mod3)) s = Scans{};
      e.slots[slot] = s;
    }
  }
}

// Sends both slots of each action to the input module, empty ones included, so a binding removed
// in the record is passed on as well. Without a setter it does nothing.
void Config::push_bindings() const {
  const ConfigLinks& links = configLinks();
  if (!links.setBinding) return;
  for (const auto& [id, e] : events)
    for (int slot = 0; slot < 2; ++slot) {
      const Scans& s = e.slots[slot];
      links.setBinding(s.scan, id, slot, s.mod1, s.mod2, s.mod3);
    }
}

// Names the settings file after the "user" switch, so each user has a separate one: "test" gives
// "test.txt", and without the switch it is "config.txt".
TString<char> Config::file_name() {
  const char* user = GetCommandLineSwitch("user");
  if (!user) return TString<char>("config.txt");
  TString<char> name(user);
  name += ".txt";
  return name;
}

void ClampWindowRect(Tvec<short, 2>& pos, Tvec<short, 2>& size, int l, int t, int w, int h, int shownW, int shownH) {
  // A size that is none (0 or less) is the default one; no window as shown (the size and
  // what the shown frame adds to it) exceeds the screen's size, and the rectangle is
  // moved, keeping its size, until the window as shown lies on the screen.
  if (size.x <= 0 || size.y <= 0) size = kDefaultWindowSize;
  // The inner max keeps the upper bound at 1 or more, since std::clamp needs its bounds in order
  // even when the frame is larger than the screen.
  const int width = std::clamp<int>(size.x, 1, std::max(1, w - shownW));
  const int height = std::clamp<int>(size.y, 1, std::max(1, h - shownH));
  // With a screen from 0 to 1920, a width of 800 and shownW of 10, the largest x is 1110, so a
  // window at 1500 moves there. If the window leaves no room, max gives l and it sits at the left
  // edge.
  const int x = std::clamp<int>(pos.x, l, std::max(l, l + w - width - shownW));
  const int y = std::clamp<int>(pos.y, t, std::max(t, t + h - height - shownH));
  // Virtual screen coordinates are ints and may exceed a short, so the results are limited instead
  // of wrapping.
  const auto toShort = [](int v) { return static_cast<short>(std::clamp<int>(v, SHRT_MIN, SHRT_MAX)); };
  pos = {toShort(x), toShort(y)};
  size = {toShort(width), toShort(height)};
}

void Config::clampWindowRect() {
  plat::Rect v = plat::virtualScreen();
  // The window the player sees is the client area (the size less the game's own frame)
  // in the window manager's frame, where the manager tells its widths: a window whose
  // thinner frame reached the screen's edge stays where it was.
  int shownW = 0, shownH = 0;
  if (const auto f = plat::screenPlainFrame()) {
    // The difference between the manager's frame and the game's own. It is negative when the
    // manager's is thinner, and then the stored rectangle may pass the right or bottom edge by
    // that much, since the visible window does not.
    shownW = f->left + f->right - 2 * plat::kFrameBorder;
    shownH = f->top + f->bottom - 2 * plat::kFrameBorder - plat::kCaptionHeight;
  }
  ClampWindowRect(windowPos, windowSize, v.left, v.top, v.width(), v.height(), shownW, shownH);
}

// Needs the default events in the record already. A missing or unreadable file is no error: the
// record stays as it was, and the steps after the block still run on it.
void Config::load() {
  {
    refl::DamagedFileScope damage(file_name().c_str(), refl::DamagedFileScope::Naming::EachRead,
                                  "the game goes on with the defaults for what could not be read");
    refl::TextIArchive ar;
    if (ar.load(file_name().c_str())) serialize(ar);
  }
  apply_gamma();
  // The input module must be told again after reading, because the file may have changed bindings
  // that came from it.
  push_bindings();
  clampWindowRect();
}

bool Config::save(const Config& record) { return saveTo(record, file_name().c_str()); }

// The text goes to a temporary file beside the settings file, which then replaces it
// in one rename: an interrupted save leaves the previous file whole.
bool Config::saveTo(const Config& record, const char* fileName) {
  refl::TextOArchive ar(80);
  // serialize is not const because it also reads. Even when writing it may reorder the window
  // lists, so the record must be a modifiable object.
  const_cast<Config&>(record).serialize(ar);
  std::string target = plat::resolvePath(fileName);
  std::string temp = target + ".tmp";
  // The data must reach the disk before the rename; otherwise a crash could leave the settings
  // file's name on an empty or partial file.
  if (!ar.save(temp.c_str()) || !syncFile(temp.c_str())) {
    plat::removeFile(temp);
    return false;
  }
  if (config_save_seam::beforeRename && !config_save_seam::beforeRename(temp.c_str())) return false;
  if (!plat::renameFile(temp, target)) {
    plat::removeFile(temp);
    return false;
  }
  // The new file is already in place, so the outcome of this flush does not change the result.
  syncFolderOf(target);
  return true;
}

// Order matters: the file overrides the default bindings, and the switches override the file. With
// both switches given, def_graphics wins. The switched values end up in the file at the next save.
void Config::init() {
  add_default_events();
  load();
  detect_display_modes();
  if (GetCommandLineSwitch("def_graphics"))
    set_default_graphics();
  else if (GetCommandLineSwitch("min_graphics"))
    set_min_graphics();
}

Config& Config::createGlobal() {
  if (!g_config) {
    g_config = new Config();
    g_config->init();
    // Marked only after init has finished, so a record that is not fully set up does not write the
    // file when destroyed.
    g_config->isGlobal_ = true;
  }
  return *g_config;
}

void Config::destroyGlobal() {
  // Deleting saves the settings through the destructor. The pointer is cleared afterwards, so
  // globalPtr still returns the record while it is being saved.
  delete g_config;
  g_config = nullptr;
}

// Valid only between createGlobal and destroyGlobal; code that may run outside that time should
// ask globalPtr, which returns null then.
Config& Config::global() { return *g_config; }
Config* Config::globalPtr() { return g_config; }

// ---- Enum descriptions -----------------------------------------------------------------

const refl::EnumDescription& ScreenshotTypeEnum() { return refl::enumDescription<ScreenshotType>(); }
const refl::EnumDescription& ChatChannelEnumDescription() { return refl::enumDescription<ChatChannel>(); }

bool RegisterScreenshotTypes() {
  refl::EnumDescription& d = refl::enumDescription<ScreenshotType>();
  // The description is shared by the whole process, so finding the first value means that an
  // earlier call did the work; adding again would duplicate the entries.
  if (d.indexOf(SCREENSHOT_BMP) >= 0) return true;
  d.add(SCREENSHOT_BMP, "BMP", "BMP");
  d.add(SCREENSHOT_PNG, "PNG", "PNG");
  d.add(SCREENSHOT_JPG, "JPG", "JPG");
  return true;
}

bool RegisterChatChannels() {
  refl::EnumDescription& d = refl::enumDescription<ChatChannel>();
  if (d.indexOf(CHAT_GLOBAL) >= 0) return true;
  // Channels are single bits, so that several can be combined in one mask: index 3 is registered
  // as 8. The names are taken by index, so kChatChannelNames must follow the order of the bits.
  for (int i = 0; i < kChatChannelCount; ++i) d.add(1 << i, kChatChannelNames[i], kChatChannelNames[i]);
  return true;
}
