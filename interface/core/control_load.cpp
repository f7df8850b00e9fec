/*
 * Turns layout text into a tree of controls. The text is parsed into nested blocks, LoadEntry
 * picks one entry, and Control::load fills the control from it after merging in the defaults of
 * its template chain. Containers then call loadChildren, which makes each child through the
 * factory table and loads it the same way, so the recursion follows the text. Templates sit in one
 * shared map and have to be loaded before the layouts that inherit from them, since a name not
 * found there adds nothing. A global budget limits nesting and the number of children across one
 * outermost load.
 */
#include "interface/core/control_load.h"

#include <memory>
#include <string>

#include "app/localization/localization.h"
#include "core/archive/loader.h"
#include "core/strings/hash_map.h"
#include "core/strings/static_object.h"
#include "core/util/messages.h"
#include "interface/blockpar/tblockpar.h"
#include "interface/controls/button.h"
#include "interface/controls/color_picker.h"
#include "interface/controls/combo_box.h"
#include "interface/controls/drag_drop.h"
#include "interface/controls/edit_box.h"
#include "interface/controls/list_box.h"
#include "interface/controls/panel.h"
#include "interface/controls/scroll_bar.h"
#include "interface/controls/text.h"
#include "interface/core/form.h"
#include "interface/skin/picture_box.h"
#include "refl/DamagedInput.h"

namespace {

Control* createDControl() { return new DControl; }
Control* createForm() { return new Form; }
Control* createPictureBox() { return new PictureBox; }
Control* createText() { return new Text; }
Control* createButton() { return new Button; }
Control* createCheckButton() { return new CheckButton; }
Control* createScrollBar() { return new ScrollBar; }
Control* createTextBox() { return new TextBox; }
Control* createScrollableArea() { return new ScrollableArea; }
Control* createListBox() { return new ListBox; }
Control* createPanel() { return new Panel; }
Control* createTabControl() { return new TabControl; }
Control* createTabButton() { return new TabControl::TabButton; }
Control* createProgressBar() { return new ProgressBar; }
Control* createSoundRef() { return new SoundRefControl; }
Control* createDropTarget() { return new DropTarget; }
Control* createEditBox() { return new EditBox; }
Control* createColorPicker() { return new ColorPickerControl; }
Control* createComboBox() { return new ComboBox; }

// Rows whose class is not built yet have no constructor.
ControlFactoryEntry g_factory[kControlFactorySize] = {
    {"control", 0, &createDControl}, {"button", 1, &createButton},     {"checkbutton", 2, &createCheckButton},
    {"text", 3, &createText},           {"scrollbar", 4, &createScrollBar},  {"picturebox", 5, &createPictureBox},
    {"textbox", 6, &createTextBox},         {"editbox", 7, &createEditBox},    {"listbox", 8, &createListBox},
    {"combobox", 9, &createComboBox},        {"panel", 10, &createPanel},     {"tabcontrol", 11, &createTabControl},
    {"tabbutton", 12, &createTabButton},      {"scrollable", 13, &createScrollableArea}, {"progressbar", 14, &createProgressBar},
    {"colorpicker", 15, &createColorPicker},    {"droptarget", 16, &createDropTarget}, {"soundref", 17, &createSoundRef},
    {"form", 18, &createForm},
};

// Keys are "type=name": a top-level entry "button" whose text is "big" is stored as "button=big".
// The map owns the blocks.
struct TemplateMap {
  HashMap<AString, std::unique_ptr<TBlockPar>> map;
};
TemplateMap& templates() { return staticObject<TemplateMap, TemplateMap>(); }

AString toKey(std::string_view v) { return AString(v.data(), static_cast<int>(v.size())); }

// Leading spaces and tabs, an optional sign, decimal digits; anything else ends it. The
// digits accumulate in unsigned 32 bits, so a long run wraps instead of overflowing.
int layoutInt(std::string_view text) {
  // " -12px" gives -12, while "" and "abc" give 0; no failure is signalled to the caller.
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  std::uint32_t v = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) v = v * 10u + std::uint32_t(text[i] - '0');
  // Negating while still unsigned avoids signed overflow: 5 becomes 4294967291, which the cast
  // turns into -5.
  if (negative) v = 0u - v;
  return static_cast<int>(v);
}

// How deep the current load from text stands and how many controls it has made.
struct LoadBudget {
  // Number of loadChildren calls now running; 0 tells LoadEntry that it is the outermost load.
  int depth = 0;
  // A total over the whole tree, not per parent: loadChildren raises it for each child made and
  // does not lower it on the way out.
  int created = 0;
};
LoadBudget g_budget;

}  // namespace

// ---- factory ---------------------------------------------------------------------------

const ControlFactoryEntry* ControlFactoryTable() { return g_factory; }

// Indexes the table by type id while CreateControl searches it by name, so each row has to stay at
// the index equal to its id. Ids outside the table are ignored.
void SetControlConstructor(int typeId, Control* (*create)()) {
  if (typeId >= 0 && typeId < kControlFactorySize) g_factory[typeId].create = create;
}

// Tests the word only: a row whose constructor is null still counts as a type name.
bool IsControlTypeName(std::string_view word) {
  for (const ControlFactoryEntry& e : g_factory)
    if (word == e.typeName) return true;
  return false;
}

// The new control has no parent yet. The caller has to handle null, which is returned for an
// unknown word.
Control* CreateControl(std::string_view typeName) {
  for (const ControlFactoryEntry& e : g_factory) {
    if (typeName == e.typeName) {
      // A known type without a constructor ends the search and is reported just like an unknown
      // word.
      if (!e.create) break;
      return e.create();
    }
  }
  const AString name = toKey(typeName);
  // Inside the reading of a layout file an unknown type is damage of that file, named
  // once with the file; elsewhere (a script's request) it is the error box.
  const std::string what = "Unrecognized control '" + std::string(name.c_str()) + "'";
  if (refl::DamagedFileScope::collect("layout", what.c_str())) return nullptr;
  ErrorMessage("Unrecognized control '%s'", name.c_str());
  return nullptr;
}

// ---- readers ---------------------------------------------------------------------------

WideString ReadLocalizableText(const TBlockPar& block, std::string_view key) {
  const AString value = block.getString(key, AString());
  // "=ok" looks up the key "ok", while "Hello" is converted as it stands.
  if (value.length() > 0 && value[0] == '=') return LocalizeKey(AString(value.c_str() + 1, value.length() - 1));
  return wstringFromStdString(std::string(value.view()));
}

// An absent or empty value requests nothing and leaves the sound as it was.
void ReadSoundKey(const TBlockPar& block, std::string_view key, SharedFileUser& sound) {
  const AString value = block.getString(key, AString());
  if (value.length() > 0) SharedFile::request(sound, value.c_str(), false);
}

// Works through an installable hook; while none is set, the listeners named in layouts are
// skipped.
void SetControlEventListener(Control* control, const AString& event, const AString& code) {
  if (g_setControlEventListener) g_setControlEventListener(control, event, code);
}

// ---- templates -------------------------------------------------------------------------

void LoadTemplates() {
  const SharedFileBuffer file = LoadFileSync("ui/templates.txt");
  if (!file) {
    refl::reportDamagedFileOnce("ui/templates.txt", "missing, controls have no templates");
    return;
  }
  // Has to be open before the parse, because the damage collected in LoadTemplatesFromText is
  // reported through it.
  refl::DamagedFileScope damage("ui/templates.txt", refl::DamagedFileScope::Naming::Once);
  LoadTemplatesFromText(reinterpret_cast<const char*>(file.data()), static_cast<int>(file.size()));
}

// Works through one top-level entry at a time: root holds the current entry, is cleared, and the
// cursor fills it again. A later entry with the same key replaces the earlier template, and an
// entry that is no control type is reported but still stored.
void LoadTemplatesFromText(const char* text, int length) {
  TBlockPar root;
  TBlockPar::Cursor cursor = root.parse(text, length);
  for (;;) {
    if (const TBlockPar::Entry* e = root.firstEntry()) {
      // Read from the templates file (its scope open), damage is named with the file.
      if (!IsControlTypeName(e->name.view()))
        refl::DamagedFileScope::collect("templates", ("'" + std::string(e->name.c_str()) + "' is not a control type").c_str());
      AString key = e->name;
      key.append('=');
      key.append(e->block.text());
      // A copy of the entry's block: merged into an empty block, every entry comes
      // across with its value.
      auto copy = std::make_unique<TBlockPar>();
      // The copy is needed because root is cleared below. Only the entries inside the block are
      // merged; the block's own text is not, and survives as the part of the key after '='.
      MergeBlockDefaults(*copy, e->block);
      templates().map.findOrInsert(key)->value = std::move(copy);
    }
    root.clear();
    if (!cursor.next()) {
      // A cursor that reports its end may still have left a last entry in root, so the loop goes
      // round once more to store it.
      if (!root.firstEntry()) break;  // the text ended without a further entry
    }
  }
  if (TBlockPar::endedInside()) refl::DamagedFileScope::collect("templates", TBlockPar::damage());
}

// The block belongs to the map: the pointer dies when ClearTemplates runs or a template with the
// same key is loaded again. Null when there is no such template.
const TBlockPar* FindTemplate(std::string_view key) {
  const auto* node = templates().map.find(toKey(key));
  return node ? node->value.get() : nullptr;
}

void ClearTemplates() { templates().map.clear(); }

// Merges the nearest template first, then the one it inherits from. As a merge only fills gaps,
// the layout entry wins over its template, and a template over its ancestors. Called with depth 0,
// it merges at most ten templates, which also ends a chain that loops back on itself.
void ApplyTemplate(TBlockPar& block, const AString& templateName, const char* typeName, int depth) {
  if (templateName.length() == 0 || depth >= 10) return;
  AString key(typeName);
  key.append('=');
  key.append(templateName);
  const TBlockPar* source = FindTemplate(key.view());
  if (!source) return;
  MergeBlockDefaults(block, *source);
  // The next name comes from the template, not from block, which already has its own "inherits"
  // and would give the same name again.
  ApplyTemplate(block, source->getString("inherits", AString()), typeName, depth + 1);
}

// Fills gaps at every level, matching entries by name. With "size" in both and "hint" only in
// source, target keeps its size text and gains the hint; the recursion then fills what is missing
// inside each.
void MergeBlockDefaults(TBlockPar& target, const TBlockPar& source) {
  for (const TBlockPar::Entry* e = source.firstEntry(); e; e = e->next) {
    TBlockPar* into = target.findMutable(e->name.view());
    if (!into) into = &target.addEntry(e->name.view(), e->block.text().view());
    MergeBlockDefaults(*into, e->block);
  }
}

// ---- loads -----------------------------------------------------------------------------

void Control::load(const LoadContext& context) {
  TBlockPar& block = context.block;
  inherits = block.getString("inherits", AString());
  // Has to precede the reads below, which would otherwise miss the template's values. It writes
  // into the parsed tree itself.
  ApplyTemplate(block, inherits, typeName(), 0);

  std::string_view parts[3];
  const int count = SplitText(block.text().view(), ',', parts, 3);
  name = toKey(parts[0]);
  designPos = {0, 0};
  // "ok,10,-4" gives the name "ok" at (10, -4); "ok,10" has only two parts and stays at (0, 0).
  if (count == 3) designPos = {static_cast<short>(layoutInt(parts[1])), static_cast<short>(layoutInt(parts[2]))};
  pos = designPos;

  for (const TBlockPar::Entry* e = block.getBlock("eventListeners").firstEntry(); e; e = e->next)
    SetControlEventListener(this, e->name, e->block.text());

  // An embedded part keeps the size its owner set before this call, and that size becomes its
  // design size.
  if (!context.embedded) size = block.getVec2s("size", {10, 10});
  designSize = size;
  skin.name = block.getString("rrect", AString());
  if (context.embedded) return;

  const std::array<short, 4> a = block.getVec4s("anchors", {0, 0, 0, 0});
  for (int i = 0; i < 4; ++i) anchors[i] = a[i];
  if (block.getNumber("hidden", 0) != 0)
    flags |= hidden;
  else
    flags &= ~hidden;
  hintLayout = block.getString("hintLayout", AString());
  hint = ReadLocalizableText(block, "hint");
  // Anchors are percentages of the parent's growth, so unequal opposite ones change the size: left
  // 0 and right 100 stretch the control, while 100 and 100 only move it. The skin must then follow
  // any size.
  if (anchors[0] != anchors[2] || anchors[1] != anchors[3]) flags |= variableSize;
}

void Control::loadChildren(const LoadContext& context) {
  // Set even when the depth limit below stops the children from being made.
  flags |= childrenLoaded;
  if (g_budget.depth >= kMaxLoadDepth) return;  // deeper children are not created
  ++g_budget.depth;
  // The block is changed only by the children's template merges, never relinked, so the
  // walk over its entries stays valid.
  TBlockPar* children = context.block.findMutable("children");
  for (const TBlockPar::Entry* e = children ? children->firstEntry() : nullptr; e; e = e->next) {
    // The total does not go down during the load, so the enclosing loops stop at their next check
    // too.
    if (g_budget.created >= kMaxLoadedControls) break;
    Control* child = CreateControl(e->name.view());
    if (!child) continue;
    ++g_budget.created;
    // Linked before loading, so the child already has its parent while its own load runs.
    appendChild(child);
    // A second reference beside the list's: a child taken out of its parent during its load would
    // otherwise be destroyed while load is still running.
    const SharedRef<Control> hold(child);
    // The virtual load reaches the concrete class, and a container comes back to loadChildren from
    // there, one level deeper.
    child->load({const_cast<TBlockPar&>(e->block), false});
  }
  --g_budget.depth;
}

namespace {

// The first top-level entry of a parsed layout (n = 0) or the n-th entry of its
// "children" block (n >= 1) loaded into the control.
void LoadEntry(Control& control, const TBlockPar& root, int n, Tvec<short, 2> sizeOverride, bool layout) {
  const TBlockPar::Entry* entry = root.firstEntry();
  if (entry && n >= 1) {
    entry = entry->block.getBlock("children").firstEntry();
    // Counts from 1: n = 3 takes two steps from the first child. Running off the end leaves entry
    // null, and the control is then left untouched.
    for (int i = 1; entry && i < n; ++i) entry = entry->next;
  }
  if (!entry) {
    refl::DamagedFileScope::collect("layout", n >= 1 ? "no such entry among the children" : "no control entry");
    return;
  }
  // A layout's first entry names the control's type (the caller has made the control
  // already); any other word there is not a layout.
  if (n == 0 && !IsControlTypeName(entry->name.view()))
    refl::DamagedFileScope::collect("layout", ("first entry '" + std::string(entry->name.c_str()) + "' is not a control type").c_str());
  // The outermost load starts the budget; a load from inside another one shares it.
  const LoadBudget saved = g_budget;
  const bool outermost = saved.depth == 0;
  if (outermost) g_budget = {};
  control.load({const_cast<TBlockPar&>(entry->block), false});
  // One non-zero component is enough to replace both, so {200, 0} gives a height of 0.
  if (sizeOverride.x != 0 || sizeOverride.y != 0) control.size = sizeOverride;
  // Comes last because the layout pass needs the final size and the children in place.
  if (layout) control.updateLayout();
  if (outermost) g_budget = saved;
}

}  // namespace

void Control::loadFromText(const char* text, int length, int n, Tvec<short, 2> sizeOverride, bool layout) {
  // The tree lives only for this call, so a load has to copy whatever the control keeps.
  TBlockPar root;
  // Damaged text is reported, but the entries parsed up to then are still loaded. Null or empty
  // text leaves root empty, which LoadEntry reports as having no entry.
  if (text && length > 0 && !TBlockPar::parseWhole(root, text, text + length))
    refl::DamagedFileScope::collect("layout", TBlockPar::damage());
  LoadEntry(*this, root, n, sizeOverride, layout);
}

// One parsed layout can serve many controls. Loading merges template defaults into its tree, and a
// later load of the same entry finds them present and leaves them as they are.
void LoadFromParsed(Control& control, ParsedLayout& parsed, Tvec<short, 2> sizeOverride, int n, bool layout) {
  if (parsed.file().empty()) {
    // A layout parsed from bare text has no file name to report under, so no scope is opened here.
    LoadEntry(control, parsed.root(), n, sizeOverride, layout);
    return;
  }
  refl::DamagedFileScope damage(parsed.file(), refl::DamagedFileScope::Naming::Once);
  LoadEntry(control, parsed.root(), n, sizeOverride, layout);
}

ParsedLayout::ParsedLayout() : root_(std::make_unique<TBlockPar>()) {}

ParsedLayout::ParsedLayout(const SharedFileBuffer& file)
    : ParsedLayout(std::string_view(reinterpret_cast<const char*>(file.data()), file.size())) {}

ParsedLayout::ParsedLayout(std::string_view text) : root_(std::make_unique<TBlockPar>()) {
  if (!text.empty()) TBlockPar::parseBlock(*root_, text.data(), text.data() + text.size());
}

ParsedLayout ParsedLayout::fromFile(const char* path) {
  const SharedFileBuffer file = LoadFileSync(path);
  ParsedLayout parsed;
  // Set even when the file is missing, so that later loads from this layout report under its name.
  parsed.file_ = path;
  if (!file) {
    refl::reportDamagedFileOnce(path, "missing; what is made from it is left empty");
    return parsed;
  }
  const char* text = reinterpret_cast<const char*>(file.data());
  // An empty file is not reported here; it leaves an empty tree, and LoadFromParsed then finds no
  // entry.
  if (file.size() && !TBlockPar::parseWhole(*parsed.root_, text, text + file.size()))
    refl::reportDamagedFileOnce(path, TBlockPar::nestedTooDeep()
                                          ? "blocks nested deeper than 256 levels; what is made from it has what could be read"
                                          : "cut short or damaged; what is made from it has what could be read");
  return parsed;
}

// The tree moves along with the object, so the source has none afterwards and must not be loaded
// from until it is assigned again.
ParsedLayout::ParsedLayout(ParsedLayout&&) noexcept = default;
ParsedLayout& ParsedLayout::operator=(ParsedLayout&&) noexcept = default;
ParsedLayout::~ParsedLayout() = default;

bool Control::loadFromFile(const char* path, Tvec<short, 2> sizeOverride, int n, bool layout) {
  const SharedFileBuffer file = LoadFileSync(path);
  if (!file) {
    // No name is no file: the settings that should have named one are at fault, and
    // their reader names them.
    if (path && *path) refl::reportDamagedFileOnce(path, "missing; the window or control is left empty");
    return false;
  }
  refl::DamagedFileScope damage(path, refl::DamagedFileScope::Naming::Once);
  loadFromBuffer(file, sizeOverride, n, layout);
  // False does not mean the control is empty: whatever could be read from a damaged file has been
  // loaded.
  return !damage.damaged();
}

void Control::loadFromBuffer(const SharedFileBuffer& file, Tvec<short, 2> sizeOverride, int n, bool layout) {
  loadFromText(reinterpret_cast<const char*>(file.data()), static_cast<int>(file.size()), n, sizeOverride, layout);
}
