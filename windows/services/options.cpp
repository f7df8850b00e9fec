/*
 * Ties the controls of the options window to the fields of the global Config. Check boxes and
 * sliders write their field as soon as they change, while combo boxes are read back by windowQuant
 * on each frame. windowQuant then compares the settings with applied, the copy last put into
 * effect, and resets the display, gamma or interface scale only where they differ. The constructor
 * fills each list before selecting in it, and the destructor stores the open tab and saves the
 * settings.
 */
#include "windows/services/options.h"

#include <string>

#include "app/localization/localization.h"
#include "interface/controls/button.h"
#include "interface/controls/combo_box.h"
#include "interface/controls/list_box.h"
#include "interface/controls/panel.h"
#include "interface/controls/scroll_bar.h"
#include "interface/core/ui.h"
#include "net/session/game_module.h"
#include "render/device/render_device.h"
#include "render/device/state_cache.h"
#include "windows/services/chat_data.h"
#include "windows/services/chat_settings.h"

namespace {

// The check-box rows in the order they are bound.
struct BoolRow {
  const char* name;
  // A member pointer, so the constant tables name a field and the constructor applies it to the
  // live Config.
  bool Config::*value;
};
constexpr BoolRow kBoolRowsBeforeGamma[] = {
    {"fullscreen", &Config::fullscreen}, {"vSync", &Config::vSync}, {"shadows", &Config::shadows},
    {"selfShadowing", &Config::selfShadowing}};
constexpr BoolRow kBoolRowsAfterGamma[] = {
    {"grass", &Config::grass}};
constexpr BoolRow kBoolRowsAfterGrass[] = {
    {"clothes", &Config::clothes},
    {"hwCursor", &Config::hwCursor},
    {"sound3dOn", &Config::sound3dOn}};
constexpr BoolRow kBoolRowsInterface[] = {
    {"swapMouse", &Config::swapMouse},
    {"showMyName", &Config::showMyName},
    {"showMyHealth", &Config::showMyHealth},
    {"showTargetName", &Config::showTargetName},
    {"showTargetHealth", &Config::showTargetHealth},
    {"showPartyNames", &Config::showPartyNames},
    {"showHoveredName", &Config::showHoveredName},
    {"showCharNames", &Config::showCharNames},
    {"showNpcNames", &Config::showNpcNames},
    {"showAccessibleItemNames", &Config::showAccessibleItemNames},
    {"showInaccessibleItemNames", &Config::showInaccessibleItemNames},
    {"showAllCharsDamage", &Config::showAllCharsDamage},
    {"rotateRadar", &Config::rotateRadar},
    {"rejectTrade", &Config::rejectTrade},
    {"askWhenDropEquip", &Config::askWhenDropEquip},
    {"autoSelectTarget", &Config::autoSelectTarget},
    {"headGear", &Config::headGear},
    {"advancedHints", &Config::advancedHints}};

// The shown checked state follows the setting; the click listener copies it back.
class BoolListener final : public MouseEventListener {
 public:
  // Keeps a bare pointer, so the setting must outlive the control; the fields of the global Config
  // do.
  BoolListener(bool* value, std::function<void()> onChange) : value_(value), onChange_(std::move(onChange)) {}
  void exec(MouseEventType, Tvec<short, 2>, Control* control) override {
    *value_ = (control->flags & CheckButton::checked) != 0;
    // Called after the value is written, so that it sees the new setting. Rows without a follow-up
    // pass an empty function.
    if (onChange_) onChange_();
  }

 private:
  bool* value_;
  std::function<void()> onChange_;
};

// Neither helper tests for a missing control: the layout must hold every combo box named in this
// code.
ComboBox& combo(Control& window, const char* name) { return *window.getChild<ComboBox>(name); }
ListBox& items(Control& window, const char* name) { return *combo(window, name).list.get(); }

// Selects the row whose id is value; a missing row leaves the selection.
void selectId(ListBox& list, int value) {
  if (ListBox::Item* row = list.findItem(value)) list.select(row);
}
// The selected row's id into value; no selection leaves value as it is.
template <class T>
void readId(Control& window, const char* name, T& value) {
  if (ListBox::Item* row = items(window, name).selectedItem()) value = static_cast<T>(row->id);
}

void removeItem(ListBox& list, int id) {
  if (ListBox::Item* row = list.findItem(id)) {
    // A row is detached through whatever control holds it, which need not be the list itself.
    if (Control* holder = row->parent()) holder->removeChild(row);
  }
}

void refreshChatWindows() {
  if (ChatData* chat = ChatData::globalPtr()) chat->notifyWindows(ChatData::kAllChannels, false);
}

void setChatFontScale(float position) {
  Config& config = Config::global();
  sliderSetInt(&config.chat.fontScale, position);
  if (ChatData* chat = ChatData::globalPtr()) {
    // The text size changes the layout of the open chat windows, so they are laid out again at
    // once; without chat data only the setting changes.
    for (ChatData::WindowEntry& entry : chat->windows) entry.window->control().updateLayout();
  }
}

// Needs both a device mode for alpha to coverage and a multisample type of at least 4: type 2
// rules the item out, type 4 allows it.
bool transparencyItemAllowed(const Config& config) {
  return alphaToCoverageMode != kAlphaToCoverageNone && config.multisampleType >= 4;
}

}  // namespace

float sliderGetInt(const int* value) { return static_cast<float>(*value); }
// Drops the fraction: a slider at 2.9 stores 2.
void sliderSetInt(int* value, float position) { *value = static_cast<int>(position); }
float sliderGetFloat(const float* value) { return *value; }
void sliderSetFloat(float* value, float position) { *value = position; }

void OptionsBase::addBool(bool& value, const TString<char>& name, const std::function<void()>& onChange) {
  Control* control = findChild(name.view(), true);
  // A layout may leave a box out; its setting then has no control here. A control that is found
  // must be a check button, as the cast below is unchecked.
  if (!control) return;
  static_cast<CheckButton*>(control)->setChecked(value);
  control->listeners[static_cast<int>(MouseEventType::lbClick)] = new BoolListener(&value, onChange);
}

namespace {
void bindSlider(Control& window, const char* name, std::function<float()> get, std::function<void(float)> set) {
  ScrollBar* bar = window.getChild<ScrollBar>(name);
  // Called before get is moved into the bar, since a moved-from function can no longer be relied
  // on.
  const float value = get();
  bar->positionGetter = std::move(get);
  bar->onChange = std::move(set);
  // Position and target get the same clamped value, so the bar starts where the setting is. The
  // setting itself is not clamped.
  bar->position = bar->target = bar->clampPosition(value);
}
}  // namespace

// The lambdas keep the address of value, so it has to live as long as the slider.
void Options::bindInt(const char* name, int& value) {
  bindSlider(*this, name, [p = &value] { return sliderGetInt(p); }, [p = &value](float v) { sliderSetInt(p, v); });
}
void Options::bindFloat(const char* name, float& value) {
  bindSlider(*this, name, [p = &value] { return sliderGetFloat(p); }, [p = &value](float v) { sliderSetFloat(p, v); });
}

void Options::updateTransparencyItem() {
  Config& config = Config::global();
  ListBox& list = items(*this, "ptransparencyQuality");
  // Changes only whether row 2 can be picked; moving the selection or the setting off it is left
  // to the callers.
  if (ListBox::Item* row = list.findItem(2)) {
    if (transparencyItemAllowed(config))
      row->flags &= ~Control::disabled;
    else
      row->flags |= Control::disabled;
  }
}

// applied is copied before the controls touch anything, so the first frame reacts only to what has
// changed since.
Options::Options(std::string_view page) : OptionsBase("options"), applied(Config::global()) {
  Config& config = Config::global();

  ListBox& modes = items(*this, "resolutions");
  for (const Config::DisplayMode& mode : config.displayModes) {
    const std::string label = std::to_string(mode.size.x) + "x" + std::to_string(mode.size.y);
    ListBox::TextItem* row = modes.addTextItem(std::u16string(label.begin(), label.end()));
    // Packs the size into one id, width in the low 16 bits and height in the high ones: 1920x1080
    // gives 1080 * 65536 + 1920 = 70780800. windowQuant takes it apart the same way.
    row->id = static_cast<std::uint16_t>(mode.size.x) | (static_cast<std::int32_t>(mode.size.y) << 16);
    if (mode.size == config.fullscreenSize) modes.select(row);
    // When no mode equals the saved size, the last one is selected, so a list with modes always
    // has a selection.
    if (&mode == &config.displayModes.back() && !modes.selectedItem()) modes.select(row);
  }
  modes.arrangeItems(true);

  for (const BoolRow& row : kBoolRowsBeforeGamma) addBool(config.*row.value, row.name, {});
  bindInt("shadowres", config.shadowsRes);
  bindFloat("gamma", config.Gamma);
  for (const BoolRow& row : kBoolRowsAfterGamma) addBool(config.*row.value, row.name, {});
  bindFloat("grassDistance", config.grassDistance);
  for (const BoolRow& row : kBoolRowsAfterGrass) addBool(config.*row.value, row.name, {});
  bindFloat("sound3dVolume", config.sound3dVolume);
  addBool(config.musicOn, "musicOn", {});
  bindFloat("musicVolume", config.musicVolume);
  for (const BoolRow& row : kBoolRowsInterface) addBool(config.*row.value, row.name, {});
  bindInt("uiScale", config.uiScale);
  bindInt("uiCursorScale", config.uiCursorScale);
  bindFloat("radarAlpha", config.radarAlpha);
  bindFloat("questsAlpha", config.questsAlpha);

  selectId(items(*this, "reflection"), config.reflection);
  selectId(items(*this, "screenShotsType"), static_cast<int>(config.screenShotsType));

  ListBox& multisample = items(*this, "multisample");
  ListBox::TextItem* off = multisample.addTextItem(Localize(u"Выключено").view());
  // The id -1 cannot clash with the mode rows, whose ids are indices from 0. The row is selected
  // first and stays so if no mode matches the settings.
  off->id = -1;
  multisample.select(off);
  // Bounded by the array as well as by the reported count.
  for (std::uint32_t i = 0; i < g_renderDevice.multisampleModeCount && i < kMaxMultisampleModes; ++i) {
    const MultisampleMode& mode = g_renderDevice.multisampleModes[i];
    ListBox::TextItem* row = multisample.addTextItem(mode.name);
    row->id = static_cast<std::int32_t>(i);
    if (static_cast<int>(mode.type) == config.multisampleType &&
        mode.quality == static_cast<std::uint32_t>(config.multisampleQuality))
      multisample.select(row);
  }
  multisample.arrangeItems(true);

  ListBox& filter = items(*this, "textureFilter");
  removeItem(filter, 0);
  // The fallback choice, kept when the configured filter has no row left.
  selectId(filter, 1);
  for (int id = 2; id <= 6; ++id) {
    // Ids 3 to 6 stand for 2, 4, 8 and 16 times anisotropy. With a device maximum of 4, rows 5 and
    // 6 are removed; a saved 6 then finds no row, 1 stays selected, and windowQuant writes 1 into
    // the setting.
    if (id >= 3 && (1u << (id - 2)) > g_renderDevice.caps.maxAnisotropy) removeItem(filter, id);
    if (id == config.textureFilter) selectId(filter, id);
  }
  filter.arrangeItems(true);

  ListBox& quality = items(*this, "textureQuality");
  selectId(quality, config.textureQuality);
  quality.arrangeItems(true);

  ListBox& transparency = items(*this, "ptransparencyQuality");
  updateTransparencyItem();
  // Lowered before the selection is made, so that the disabled row 2 is not the one selected.
  if (!transparencyItemAllowed(config) && config.ptransparencyQuality == 2) config.ptransparencyQuality = 1;
  selectId(transparency, config.ptransparencyQuality);
  transparency.arrangeItems(true);

  Panel* chatPage = getChild<Panel>("tabchat");
  fillSettings(config.chat, dynamic_cast<ListBox*>(chatPage->firstChild()));
  addBool(config.chat.colorizeAuthors, "chatColorizeAuthors", refreshChatWindows);
  addBool(config.chat.lockPlacement, "chatLockPlacement", refreshChatWindows);
  addBool(config.chat.alwaysShowBG, "alwaysShowBG", refreshChatWindows);
  bindFloat("chatBGAlpha", config.chat.bgAlpha);
  // Bound by hand rather than through bindInt, because a new font scale must also lay out the chat
  // windows.
  bindSlider(*this, "chatFontScale", [p = &config.chat.fontScale] { return sliderGetInt(p); }, setChatFontScale);

  fillHotkeys();

  auto* tabs = getChild<TabControl>("tabs");
  // Without a requested page the window opens on the tab stored when it was last closed.
  const std::string_view wanted = page.empty() ? config.optionsTab.view() : page;
  for (Control* c = tabs->firstChild(); c; c = c->nextSibling()) {
    // The tab control has other children besides its buttons, so the type is tested along with the
    // name. An unknown name leaves the tab as it is.
    if (c->typeId() == TabControl::TabButton::kTypeId && c->name.view() == wanted) {
      TabControl::selectTab(tabs, c);
      break;
    }
  }
}

std::string Options::currentPage() {
  // The last child counts as the button of the open page; if it is not a tab button, the page is
  // empty.
  Control* last = getChild<TabControl>("tabs")->lastChild();
  if (!last || last->typeId() != TabControl::TabButton::kTypeId) return {};
  return std::string(last->name.view());
}

Options::~Options() {
  Config& config = Config::global();
  // Stored before the save below, so that the tab is written with the other settings.
  config.optionsTab = currentPage().c_str();
  config.apply_graphics();
  Config::save(config);
}

bool Options::windowQuant() {
  Config& config = Config::global();
  auto* fullscreenBox = dynamic_cast<CheckButton*>(findChild("fullscreen", true));
  // A click on the box changes box and setting together, so the two differ only when the switch
  // came from elsewhere. A missing box is treated the same way.
  if (applied.fullscreen != config.fullscreen &&
      (!fullscreenBox || ((fullscreenBox->flags & CheckButton::checked) != 0) != config.fullscreen)) {
    // Switched elsewhere (the full-screen hot key), which reset the display already: the
    // box follows, and the switch is not taken for this window's change.
    if (fullscreenBox) fullscreenBox->setChecked(config.fullscreen);
    applied.fullscreen = config.fullscreen;
  }
  if (!OptionsBase::windowQuant()) return false;
  // A window already taken out of its parent stops here, before any setting is read back.
  if (!parent()) return false;

  Control* cursorScale = getChild<ScrollBar>("uiCursorScale");
  if (config.hwCursor)
    cursorScale->flags |= Control::disabled;
  else
    cursorScale->flags &= ~Control::disabled;

  if (ListBox::Item* row = items(*this, "resolutions").selectedItem())
    config.fullscreenSize = {static_cast<short>(row->id & 0xFFFF), static_cast<short>((row->id >> 16) & 0xFFFF)};
  // Each of these reads leaves its setting alone when the list has no selection.
  readId(*this, "reflection", config.reflection);
  readId(*this, "screenShotsType", config.screenShotsType);
  readId(*this, "textureFilter", config.textureFilter);
  readId(*this, "textureQuality", config.textureQuality);
  if (ListBox::Item* row = items(*this, "multisample").selectedItem()) {
    // The -1 row, or an index the device no longer reports, turns multisampling off.
    if (row->id < 0 || static_cast<std::uint32_t>(row->id) >= g_renderDevice.multisampleModeCount) {
      config.multisampleType = 0;
      config.multisampleQuality = 0;
    } else {
      const MultisampleMode& mode = g_renderDevice.multisampleModes[row->id];
      config.multisampleType = static_cast<int>(mode.type);
      config.multisampleQuality = static_cast<int>(mode.quality);
    }
  }

  ListBox& transparency = items(*this, "ptransparencyQuality");
  // Must come before the transparency setting is read. Going from type 4 to 0 disables row 2, so a
  // selection there moves to row 1, and 1 rather than 2 reaches the setting.
  if (config.multisampleType != applied.multisampleType) {
    updateTransparencyItem();
    ListBox::Item* selected = transparency.selectedItem();
    if (selected && (selected->flags & Control::disabled)) selectId(transparency, 1);
  }
  readId(*this, "ptransparencyQuality", config.ptransparencyQuality);

  // The chosen resolution counts only in full screen; in a window it is just stored. With no game
  // module running, the shell applies the window itself.
  if (config.fullscreen != applied.fullscreen ||
      (config.fullscreen && config.fullscreenSize != applied.fullscreenSize) || config.vSync != applied.vSync ||
      config.multisampleType != applied.multisampleType ||
      config.multisampleQuality != applied.multisampleQuality) {
    if (module_ui_game_c* game = module_ui_game_c::instance())
      game->resetDisplay();
    else
      shellModules().applyWindow();
  }
  if (config.Gamma != applied.Gamma) config.apply_gamma();

  // A conflict question ends the frame; the settings apply on the next one.
  if (captureIndex != -1 && captureStep()) return true;

  if (config.uiScale != applied.uiScale) {
    // While the mouse is held, as in dragging the scale slider, the new scale waits. Returning
    // before applied is updated keeps the difference, so a later frame takes it up.
    if (ui().capture.get()) return true;
    config.apply_ui_scale();
  }
  config.apply_graphics();
  // Updated last, once every step above has run; an earlier return leaves the differences for the
  // next frame.
  applied = config;
  return true;
}
