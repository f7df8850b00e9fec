// Building controls from layout text: the factory from type names to classes, the
// template map of "ui/templates.txt" that supplies defaults to any entry naming one, and
// the readers shared by the classes' loads (localizable texts, sound keys). The loads
// themselves are members of Control (control_load.cpp).
#pragma once
#include <memory>
#include <string>
#include <string_view>

#include "core/strings/tstring.h"
#include "interface/core/control.h"

class TBlockPar;
class Panel;
class SharedFileBuffer;
class SharedFileUser;

// A layout text parsed once for many controls made from it. The first load merges the
// templates' defaults into the parsed blocks and the later ones find them merged, so
// every control loads as from the text itself while the text is parsed once.
class ParsedLayout {
 public:
  ParsedLayout();
  // The file's text parsed; an empty or missing file gives a layout that loads nothing.
  explicit ParsedLayout(const SharedFileBuffer& file);
  explicit ParsedLayout(std::string_view text);
  // A layout file of the data folder read and parsed: one missing or damaged is named
  // once (then loads nothing, or what of it could be read), and damage found while a
  // control loads from it is named as that file's.
  static ParsedLayout fromFile(const char* path);
  ParsedLayout(ParsedLayout&&) noexcept;
  ParsedLayout& operator=(ParsedLayout&&) noexcept;
  ~ParsedLayout();

  TBlockPar& root() { return *root_; }
  const std::string& file() const { return file_; }

 private:
  std::unique_ptr<TBlockPar> root_;
  std::string file_;  // the data file it was read from, when it was
};

// Loads the control from the parsed layout as Control::loadFromText does from its text.
void LoadFromParsed(Control& control, ParsedLayout& parsed, Tvec<short, 2> sizeOverride, int n, bool layout);
// Control::addGridPanel from the parsed layout: a grid of many cells parses it once
// (interface/controls/panel.cpp).
Panel* AddGridPanel(Control& grid, Tvec<short, 2> cell, ParsedLayout& layout);

// One row of the factory: a type name of the layouts, its type id, and how to build the
// class (null until the class exists: the name is refused like an unknown one).
struct ControlFactoryEntry {
  const char* typeName;
  int typeId;
  Control* (*create)();
};
inline constexpr int kControlFactorySize = 19;
// The rows in table order (type ids 0 to 18).
const ControlFactoryEntry* ControlFactoryTable();
// Puts a class at its type id; each control library registers its class at start-up.
void SetControlConstructor(int typeId, Control* (*create)());

// A new control of the type name (exact bytes, case-sensitive), with no reference and
// no parent; null after the error box "Unrecognized control '%s'" for an unknown name.
// While a layout file is read (a refl::DamagedFileScope is open) an unknown name is
// damage of that file, named with it once, instead of a box of its own.
Control* CreateControl(std::string_view typeName);
// Whether the word is a type name of the factory table.
bool IsControlTypeName(std::string_view word);

// A localizable text value: "=key" is the localized text of key; any other value is
// widened byte by byte, bytes above 127 becoming "?". A missing key gives empty text.
WideString ReadLocalizableText(const TBlockPar& block, std::string_view key);
// When the key has a non-empty value, points sound at that file through the shared-file
// cache.
void ReadSoundKey(const TBlockPar& block, std::string_view key, SharedFileUser& sound);

// The templates: a block per type name + "=" + template name.
// Reads "ui/templates.txt" into the map (the engine start-up calls it once).
void LoadTemplates();
// The same from text: each top-level entry is one template, a later one replacing an
// earlier one of the same key; a top-level "}" ends the reading.
void LoadTemplatesFromText(const char* text, int length);
// The template of that key, or null.
const TBlockPar* FindTemplate(std::string_view key);
// Empties the map (also done by the static-object reset).
void ClearTemplates();

// Merges the template chain that starts at templateName (for the class typeName) into
// block as defaults, at most 10 templates deep.
void ApplyTemplate(TBlockPar& block, const AString& templateName, const char* typeName, int depth);
// Every entry of source that target lacks is appended to target with source's value
// (empty when it has none); entries of both are merged recursively; target's values win.
// Entries match by name: the last target entry of that name.
void MergeBlockDefaults(TBlockPar& target, const TBlockPar& source);

// The script binding of a control's "eventListeners" entries: the event name ("lbClick",
// "tagTranslator", "resize", ...) and the handler's code. Does nothing until the script
// binding installs itself.
inline void (*g_setControlEventListener)(Control* control, const AString& event, const AString& code) = nullptr;
void SetControlEventListener(Control* control, const AString& event, const AString& code);

// Bounds of one load from text: how deep controls nest below the loaded one, and how
// many it creates in all. Deeper children and those past the count are not created; the
// load goes on with their siblings.
inline constexpr int kMaxLoadDepth = 256;
inline constexpr int kMaxLoadedControls = 65536;
