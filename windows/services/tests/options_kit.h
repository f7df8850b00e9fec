// The options window's test kit on the chat windows' kit: the committed options layouts in
// the data folder, a recording shell port, a fake device (anisotropy, multisample list,
// alpha to coverage) and the settings record with three display modes.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "app/config/applied_settings.h"
#include "app/config/links.h"
#include "interface/controls/button.h"
#include "interface/controls/combo_box.h"
#include "interface/controls/scroll_bar.h"
#include "net/session/game_module.h"
#include "render/device/state_cache.h"
#include "windows/services/options.h"
#include "windows/services/services_windows.h"
#include "windows/services/tests/chat_window_kit.h"

namespace options_test {

// The service windows' port with the yes/no box's action, captions and text kept.
class RecordingServicesWindows final : public ServicesWindowsPort {
 public:
  // Keeps the arguments before the base port builds the box, so captions[0] is the yes text and
  // captions[1] the no text; the timeout is passed on but not kept.
  Form* createMessageBox(MessageBoxAction* action, const std::u16string& yes, const std::u16string& no,
                         float timeout) override {
    boxAction = action;
    captions = {yes, no};
    return ServicesWindowsPort::createMessageBox(action, yes, no, timeout);
  }
  void setText(Control& window, std::string_view child, std::u16string_view text) override {
    if (child == "text") boxText = text;
    ServicesWindowsPort::setText(window, child, text);
  }
  SharedRef<MessageBoxAction> boxAction;
  std::vector<std::u16string> captions;
  std::u16string boxText;
};

// Counts display resets instead of placing a window; nothing is forwarded to the port it replaces.
class RecordingShellModules final : public ShellModulesPort {
 public:
  void applyWindow() override {
    ++resets;
    // Without a running game module the reset is counted but no tracking entry is added, so
    // trackingAtReset can be shorter than resets.
    if (module_ui_game_c* game = module_ui_game_c::instance())
      trackingAtReset.push_back((game->flags() & module_ui_game_c::flag_tracking) != 0);
  }
  int resets = 0;
  std::vector<bool> trackingAtReset;  // the game module's placement tracking at each reset
};

// Group and volume of the setSoundGroupVolume calls, oldest first. It is a global because the hook
// set in SetUp captures nothing; SetUp empties it for each test.
inline std::vector<std::pair<int, float>> g_volumes;

// SetUp puts its own shell port, device figures and sound hooks into process-wide state; TearDown
// restores the first two from the saved members and clears the hooks. The helpers below act on the
// one window held in window_.
class OptionsTest : public chat_test::ChatWindowTest {
 protected:
  void SetUp() override {
    ChatWindowTest::SetUp();
    writeLayouts("windows/services/options_layouts");
    previousShell_ = setShellModules(&shell);
    // Saved before device() below overwrites them; the whole mode table is copied, not just the
    // entries in use.
    savedCaps_ = g_renderDevice.caps;
    savedAlpha_ = alphaToCoverageMode;
    savedCount_ = g_renderDevice.multisampleModeCount;
    std::memcpy(savedModes_, g_renderDevice.multisampleModes, sizeof savedModes_);
    // 4x and 4xQ share type 4 and differ only in quality, so finding the stored mode has to
    // compare both.
    device(4, true, {{u"2x", 2, 0}, {u"4x", 4, 0}, {u"4xQ", 4, 2}});
    Config& c = Config::global();
    c.displayModes.clear();
    for (auto [w, h] : {std::pair{800, 600}, {1024, 768}, {1280, 1024}}) {
      Config::DisplayMode m;
      m.size = {short(w), short(h)};
      c.displayModes.push_back(m);
    }
    c.fullscreenSize = {1024, 768};
    c.fullscreen = false;
    c.optionsTab = "";
    ConfigLinks& links = configLinks();
    links.soundDeviceExists = [] { return true; };
    links.setSoundGroupVolume = [](int g, float v) { g_volumes.emplace_back(g, v); };
    g_volumes.clear();
  }
  void TearDown() override {
    // A window the test left open is taken down first, while the fake device, the hooks and the
    // recording shell are still in place.
    if (Control* w = window_.get()) ui().root.removeChild(w);
    window_ = nullptr;
    ConfigLinks& links = configLinks();
    links.soundDeviceExists = nullptr;
    links.setSoundGroupVolume = nullptr;
    g_renderDevice.caps = savedCaps_;
    alphaToCoverageMode = savedAlpha_;
    g_renderDevice.multisampleModeCount = savedCount_;
    std::memcpy(g_renderDevice.multisampleModes, savedModes_, sizeof savedModes_);
    // shell is a member of this fixture, so the port must not point to it once the test is over.
    setShellModules(previousShell_);
    ChatWindowTest::TearDown();
  }

  struct Mode {
    const char16_t* name;
    int type;
    unsigned quality;
  };
  // Callers pass at most kMaxMultisampleModes modes, with names that leave room for a closing zero
  // in m.name. Entries past the new count keep their old contents.
  static void device(unsigned anisotropy, bool alphaToCoverage, std::vector<Mode> modes) {
    g_renderDevice.caps.maxAnisotropy = anisotropy;
    alphaToCoverageMode = alphaToCoverage ? kAlphaToCoverageCachedState : kAlphaToCoverageNone;
    g_renderDevice.multisampleModeCount = std::uint32_t(modes.size());
    for (std::size_t i = 0; i < modes.size(); ++i) {
      MultisampleMode& m = g_renderDevice.multisampleModes[i];
      std::u16string_view name(modes[i].name);
      // Clearing first ends the copied name with a zero and removes the tail of a longer earlier
      // one.
      std::fill(std::begin(m.name), std::end(m.name), u'\0');
      std::copy(name.begin(), name.end(), m.name);
      m.type = static_cast<plat::gfx::MultisampleType>(modes[i].type);
      m.quality = modes[i].quality;
    }
  }

  Options& open(std::string_view page = {}) {
    auto* w = new Options(page);
    window_ = w;
    return *w;
  }
  // Closes the window: it leaves the interface and is destroyed.
  void close() {
    ui().root.removeChild(window_.get());
    window_ = nullptr;
  }
  ListBox& list(const char* name) { return *window_->getChild<ComboBox>(name)->list.get(); }
  std::vector<int> ids(const char* name) {
    std::vector<int> out;
    // Ids come out in child order; the cast relies on the container holding nothing but list rows.
    for (Control* c = list(name).container->firstChild(); c; c = c->nextSibling())
      out.push_back(static_cast<ListBox::Item*>(c)->id);
    return out;
  }
  int selected(const char* name) {
    ListBox::Item* row = list(name).selectedItem();
    // -1 is a real row id (multisampling off), so no selection needs a value outside the ids.
    return row ? row->id : INT32_MIN;
  }
  std::u16string selectedText(const char* name) {
    auto* row = dynamic_cast<ListBox::TextItem*>(list(name).selectedItem());
    return row ? std::u16string(row->text->text.view()) : u"";
  }
  void choose(const char* name, int id) { list(name).select(list(name).findItem(id)); }
  // The click goes straight to the control, with no hit test on the way.
  void tick(const char* name) { window_->findChild(name, true)->fireEvent(MouseEventType::lbClick, {0, 0}); }
  bool checked(const char* name) { return window_->findChild(name, true)->flags & CheckButton::checked; }
  ScrollBar& bar(const char* name) { return *window_->getChild<ScrollBar>(name); }
  bool frame() { return static_cast<Options*>(window_.get())->windowQuant(); }
  std::string shownPage() { return static_cast<Options*>(window_.get())->currentPage(); }

  RecordingShellModules shell;
  SharedRef<Control> window_;

 private:
  ShellModulesPort* previousShell_ = nullptr;
  plat::gfx::Caps savedCaps_{};
  std::int32_t savedAlpha_ = 0;
  std::uint32_t savedCount_ = 0;
  MultisampleMode savedModes_[kMaxMultisampleModes] = {};
};

}  // namespace options_test
