// The player's settings: one process-wide record stored as a text archive in the
// working directory ("config.txt", or the "user" switch's value followed by ".txt").
#pragma once
#include <algorithm>
#include <string_view>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/math/vec.h"
#include "core/strings/tstring.h"
#include "refl/Archive.h"
#include "windows/services/prm/chat_config.h"

enum ScreenshotType { SCREENSHOT_BMP = 0, SCREENSHOT_PNG = 1, SCREENSHOT_JPG = 2 };

// A window's remembered place (fractions of the screen) and size (pixels), by name.
using FormPosList = std::vector<std::pair<TString<char>, Tvec<float, 2>>>;
using FormSizeList = std::vector<std::pair<TString<char>, Tvec<short, 2>>>;

// Two 16-bit values as a structure of unnamed "^x" and "^y"; likewise two ints.
bool SerializeShortPair(refl::Archive& ar, Tvec<short, 2>& v, const char* name, const char* label);
bool SerializeIntPair(refl::Archive& ar, Tvec<int, 2>& v, const char* name, const char* label);
bool SerializeFormsPos(refl::Archive& ar, FormPosList& list, const char* name, const char* label);
bool SerializeFormsSize(refl::Archive& ar, FormSizeList& list, const char* name, const char* label);
// The stored places and sizes of the game's windows made usable: a place is a fraction of
// the free room beside the window, so one outside 0..1 (or not a number) comes to the
// nearest edge; a size of no pixels or fewer is dropped (the window opens at its layout's
// size). Reading the settings runs it.
void KeepFormPlacesOnScreen(FormPosList& places, FormSizeList& sizes);
// Ascending by window name, bytes compared unsigned.
void SortFormsPos(FormPosList& list);
void SortFormsSize(FormSizeList& list);

// The entry of a window name in a sorted list (ordered search), or null.
template <class V>
const V* FindFormEntry(const std::vector<std::pair<TString<char>, V>>& list, std::string_view name) {
  auto it = std::lower_bound(list.begin(), list.end(), name,
                             [](const auto& e, std::string_view n) { return e.first.view() < n; });
  return it != list.end() && it->first.view() == name ? &it->second : nullptr;
}
// The entry of a window name, inserted at its sorted place when missing, so that the next
// ordered search finds it.
template <class V>
V& FormEntry(std::vector<std::pair<TString<char>, V>>& list, std::string_view name) {
  auto it = std::lower_bound(list.begin(), list.end(), name,
                             [](const auto& e, std::string_view n) { return e.first.view() < n; });
  if (it == list.end() || it->first.view() != name) it = list.insert(it, {TString<char>(name), V{}});
  return it->second;
}

class Config {
 public:
  struct Scans {
    int scan = 0;
    int mod1 = 0;
    int mod2 = 0;
    int mod3 = 0;
    friend bool operator==(const Scans&, const Scans&) = default;
    void serialize(refl::Archive& ar);
  };

  struct Event {
    Scans slots[2];
    TString<char16_t> text;  // display text, not stored
    void serialize(refl::Archive& ar);
  };

  struct DisplayMode {
    Tvec<short, 2> size{0, 0};
    int bitsPerPixel = 0;
    int frequency = 0;
  };

  // The defaults of a new record: every value of the table, the default bindings are
  // not yet copied and the file is not read (see init).
  Config();
  Config(const Config& other);
  Config& operator=(const Config& other);
  // Only the process-wide record writes the settings file when it is destroyed; the
  // options window's working copies do not.
  ~Config();

  void serialize(refl::Archive& ar);

  // The rest of the process-wide record's construction: default bindings, the file, the
  // display modes and the graphics preset switches.
  void init();

  static TString<char> file_name();
  // Reads the settings file into this record, then applies the gamma ramp, pushes the
  // bindings and clamps the window rectangle to the virtual screen.
  void load();
  // Writes the record to the settings file (text archive of width 80) through a
  // temporary file renamed into place; false when that failed.
  static bool save(const Config& record);
  static bool saveTo(const Config& record, const char* fileName);

  void set_default_graphics();
  void set_min_graphics();
  void add_default_events();
  void push_bindings() const;
  // Finds or inserts the entry of an action (the table stays sorted by action id).
  Event& event(int action);
  const Event* findEvent(int action) const;

  void detect_display_modes();
  void apply_gamma() const;
  void apply_graphics() const;
  void apply_ui_scale() const;

  // The process-wide record; create builds and initialises it, destroy saves and frees.
  static Config& global();
  static Config* globalPtr();
  static Config& createGlobal();
  static void destroyGlobal();

  // 1. Login and session.
  int protocolVersion = 0;
  unsigned accountId = 0;
  TString<char16_t> login;
  TString<char> passwordHash;
  bool saveLogin = true;
  bool savePassword = true;
  int loginIndex = 0;
  TString<char> connectHost;
  int connectPort = 4254;
  int charIndex = 0;
  TString<char16_t> worldName;

  // 2. Graphics.
  int forceAdapter = -1;
  int adapterIndex = 0;
  TString<char16_t> monitorDevice;
  bool fullscreen = false;
  bool vSync = false;
  bool hwCursor = true;
  bool trippleBuffer = false;
  Tvec<short, 2> fullscreenSize{0, 0};
  Tvec<short, 2> windowSize{700, 400};
  Tvec<short, 2> windowPos{100, 100};
  bool windowMaximized = true;
  int textureFilter = 4;
  int textureQuality = 0;
  int multisampleType = 0;
  int multisampleQuality = 0;
  int ptransparencyQuality = 1;
  bool shadows = true;
  bool selfShadowing = true;
  int shadowsRes = 2048;
  bool grass = true;
  bool clothes = true;
  float grassDistance = 40.0f;
  float Gamma = 0.5f;
  float radarRadius = 50.0f;
  float radarAlpha = 0.6f;
  float questsAlpha = 0.3f;
  bool enableTilesTexCache = false;
  std::vector<DisplayMode> displayModes;  // sorted by width, then height
  int reflection = 1;
  ScreenshotType screenShotsType = SCREENSHOT_JPG;
  int jpgScreenShotQuality = 93;

  // 3. Sound.
  float sound3dVolume = 0.5f;
  float musicVolume = 0.4f;
  float soundUiVolume = 0.5f;
  bool sound3dOn = true;
  bool musicOn = true;
  bool soundUiOn = true;

  // 4. Interface.
  bool swapMouse = false;
  bool showMyName = true;
  bool showMyHealth = true;
  bool showHoveredName = true;
  bool showTargetName = true;
  bool showTargetHealth = true;
  bool showPartyNames = true;
  bool showCharNames = true;
  bool showNpcNames = true;
  bool showAccessibleItemNames = true;
  bool showInaccessibleItemNames = false;
  bool showAllCharsDamage = false;
  bool rotateRadar = false;
  bool rejectTrade = false;
  bool askWhenDropEquip = true;
  bool autoSelectTarget = true;
  bool headGear = true;
  bool advancedHints = false;
  bool lockQBar = false;
  bool bigQBar = true;
  bool showQuestList = true;
  int uiScale = 100;
  int uiCursorScale = 100;
  bool guildShowOnline = false;
  bool guildSortUp = false;
  int guildSortIndex = 0;
  bool buddySortUp = false;
  int buddySortIndex = 0;
  int timerMode = 0;
  int currency = 1;
  TString<char> optionsTab;

  // 5. Window places.
  FormPosList formsPos;
  FormSizeList formsSize;

  // 6. Chat.
  ChatConfig chat;

  // 7. Session values (not stored) and the stored hide switches.
  bool sessionFlags[15] = {};
  int sessionValues[2] = {};
  bool hideNumbersWithUI = false;
  bool hideNamesWithUI = true;
  bool hideSilhouettesWithUI = true;
  bool hideAgroSignsWithUI = true;
  TString<char16_t> itemShopText;
  TString<char16_t> abilitiesText;

  // 8. Key bindings, sorted by action id.
  std::vector<std::pair<int, Event>> events;

 private:
  void copyFrom(const Config& other);
  void clampWindowRect();

  bool isGlobal_ = false;
};

// The main window's place and size where config.txt gives none.
inline constexpr Tvec<short, 2> kDefaultWindowPos{100, 100};
inline constexpr Tvec<short, 2> kDefaultWindowSize{700, 400};

// The window rectangle read from config.txt brought onto the virtual screen (left l, top
// t, width w, height h): a size of none (0 or less) is the default one, a size past the
// screen's is cut to it, and the rectangle is moved, keeping its size, until it lies on
// the screen. The window as the player sees it is shownW wider and shownH taller than the
// rectangle (a window manager's frame other than the game's own: less where it is
// thinner), and it is that window that is fitted on the screen.
void ClampWindowRect(Tvec<short, 2>& pos, Tvec<short, 2>& size, int l, int t, int w, int h, int shownW = 0,
                     int shownH = 0);

// The enum descriptions of the screenshot type and the chat channels; registering
// twice changes nothing.
const refl::EnumDescription& ScreenshotTypeEnum();
const refl::EnumDescription& ChatChannelEnumDescription();
bool RegisterScreenshotTypes();
bool RegisterChatChannels();

// The display text of a binding ("Ctrl+Q"), empty when the key is 0.
TString<char16_t> KeyName(const Config::Scans& scans);
// The name of one key code (empty for codes without a name and outside 0..254).
std::u16string_view KeyCodeName(int code);
// A text in UTF-8 of at most 127 bytes, cut before a character that does not fit.
TString<char> WideToUtf8Narrow(const TString<char16_t>& text);
TString<char> WideToUtf8Narrow(const Config& record);
