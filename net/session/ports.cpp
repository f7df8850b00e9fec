/*
 * Supplies what the session's ports do until real ones are installed, along with the base
 * behaviour of a few entity and player methods. Each port has a default object and a pointer that
 * starts at it; the accessors read that pointer and the setters swap it. The default window port
 * puts plain windows under the interface root, then uses dynamic_cast to tell a FormHandle, which
 * answers for itself, from a PlainWindow, which only stores texts. The setters keep bare pointers,
 * so an installed port must outlive its use.
 */
#include "net/session/ports.h"

#include <map>

#include "interface/core/form.h"
#include "interface/core/ui.h"
#include "interface/forms/dialog_actions.h"
#include "interface/forms/form_handle.h"
#include "net/link/message_ids.h"
#include "net/session/client.h"

namespace {

// A window of a name, under the interface root, keeping the texts set on its children.
class PlainWindow : public Form {
 public:
  explicit PlainWindow(std::string_view windowName) {
    name = AString(windowName);
  }
  // The transparent std::less<> lets text() search by string_view without building a std::string.
  std::map<std::string, std::u16string, std::less<>> texts;
};

// The stand-in of the yes/no box: a box that goes away unanswered answers "no".
class AnsweringBox final : public PlainWindow {
 public:
  explicit AnsweringBox(MessageBoxAction* action) : PlainWindow("messageBoxYesNo"), action_(action) {}
  ~AnsweringBox() override {
    SharedRef<MessageBoxAction> local(std::move(action_));
    // A box made without an action has nobody to answer. The call runs in the destructor's body,
    // while the base window still exists.
    if (local) local->exec(false);
  }

 private:
  SharedRef<MessageBoxAction> action_;
};

// Holds a reference to its action while the prompt exists but, unlike AnsweringBox, gives it no
// answer on the way out.
class PlainPrompt final : public PlainWindow {
 public:
  explicit PlainPrompt(EditTextAction* action) : PlainWindow("editText"), action_(action) {}

 private:
  SharedRef<EditTextAction> action_;
};

Form* attach(Form* window) {
  ui().root.appendChild(window);
  return window;
}

// The default portrait: a child control of the place that draws nothing.
class SilentPortrait final : public Control, public CharPortraitControl {};

LocationHolderPort g_defaultHolder;
NameTestsPort g_defaultNames;
NameTestsPort* g_names = &g_defaultNames;
ModelsPort g_defaultModels;
GameWindowsPort g_defaultWindows;
ChatPort g_defaultChat;
HintPort g_defaultHint;
EntitiesPort g_defaultEntities;
EntitiesPort* g_entities = &g_defaultEntities;
LocationHolderPort* g_holder = &g_defaultHolder;
ModelsPort* g_models = &g_defaultModels;
GameWindowsPort* g_windows = &g_defaultWindows;
ChatPort* g_chat = &g_defaultChat;
HintPort* g_hint = &g_defaultHint;

template <class T>
T* swapPort(T*& slot, T* port, T& fallback) {
  T* previous = slot;
  // The slot is never left null, so the accessors dereference it without a test. The returned
  // pointer may be the fallback itself, and passing it back later restores the same state.
  slot = port ? port : &fallback;
  return previous;
}

}  // namespace

std::int32_t SessionEntity::takeFirstHitTime() {
  if (hitTimes.empty()) return -1;
  const std::int32_t first = hitTimes.front();
  // Erasing at the front keeps the rest in order: with {1200, 1500} the calls give 1200, then
  // 1500, then -1.
  hitTimes.erase(hitTimes.begin());
  return first;
}

// Ignores the code, so every attach point gives the same placement, with the entity's x and y in
// row 3.
Mat4f SessionEntity::attachPoint(std::int32_t) {
  Mat4f m;
  m.setUniform(1);
  m.m[3][0] = x();
  m.m[3][1] = y();
  return m;
}

bool SessionPlayer::cancelCast() {
  if (!isCasting()) return false;
  // Without a client no packet is queued, but the cast still ends here and the result is still
  // true.
  if (Client* client = currentClient()) {
    PacketWriter cancel(CQ_CAST_CANCEL);
    client->link.queuePacket(cancel);
  }
  // A duration of 0 is what ends a cast.
  setCasting(0, 0);
  return true;
}

Form* GameWindowsPort::create(GameWindow, const GameWindowArgs& args) {
  return attach(new PlainWindow(args.name));
}

Form* GameWindowsPort::createMessageBox(MessageBoxAction* action, const std::u16string&, const std::u16string&,
                                        float) {
  return attach(new AnsweringBox(action));
}

Form* GameWindowsPort::createEditText(EditTextAction* action, const std::u16string& title, bool) {
  Form* prompt = attach(new PlainPrompt(action));
  // setText() is virtual, so a port that overrides it receives the title too; here it can be read
  // back with text() under "title".
  setText(*prompt, "title", title);
  return prompt;
}

// A game window answers from its own settings and operations; a plain window has none.
int GameWindowsPort::escapeLevel(Form& window) {
  auto* game = dynamic_cast<FormHandle*>(&window);
  return game ? game->settings->escapeLevel : 0;
}

bool GameWindowsPort::hideWhenRemove(Form& window) {
  auto* game = dynamic_cast<FormHandle*>(&window);
  return game && game->settings->hideWhenRemove;
}

void GameWindowsPort::show(Form& window, bool visible) {
  if (auto* game = dynamic_cast<FormHandle*>(&window))
    game->show(visible);
  else
    window.setVisible(visible);
}

// A FormHandle closes itself. The default hideWhenRemove() is false for any other window, so the
// middle branch matters only to a port that overrides it. A window without a parent is left as it
// is.
void GameWindowsPort::close(Form& window) {
  if (auto* game = dynamic_cast<FormHandle*>(&window)) {
    game->close();
  } else if (hideWhenRemove(window)) {
    show(window, (window.flags & Control::hidden) != 0);
  } else if (Control* parent = window.parent()) {
    parent->removeChild(&window);
  }
}

// One object is seen through two bases: the place receives it as a Control, the caller as a
// CharPortraitControl.
CharPortraitControl* GameWindowsPort::createCharPortrait(Control& place) {
  auto* portrait = new SilentPortrait;
  portrait->name = "charPortrait";
  place.appendChild(portrait);
  return portrait;
}

bool GameWindowsPort::readPacket(Form& window, PacketReader& reader) {
  auto* game = dynamic_cast<FormHandle*>(&window);
  // For a window that is no FormHandle the reader is not touched.
  return game && game->readPacket(reader);
}

Form* GameWindowsPort::parentForm(Form& window) {
  // Starts at the parent, so a window is never its own answer, and passes over controls that are
  // not forms.
  for (Control* c = window.parent(); c; c = c->parent())
    if (Form* form = dynamic_cast<Form*>(c)) return form;
  return nullptr;
}

void GameWindowsPort::setText(Control& window, std::string_view child, std::u16string_view text) {
  // The child name is only a key, with no control looked up; a second text for it replaces the
  // first.
  if (auto* plain = dynamic_cast<PlainWindow*>(&window)) plain->texts[std::string(child)] = std::u16string(text);
}

std::u16string GameWindowsPort::text(Control& window, std::string_view child) {
  if (auto* plain = dynamic_cast<PlainWindow*>(&window)) {
    // Uses find() because operator[] would add an entry for each name asked about. A text never
    // set reads as empty.
    const auto it = plain->texts.find(child);
    if (it != plain->texts.end()) return it->second;
  }
  return {};
}

// The reference is to the port installed at the time of the call; one kept across a setter still
// leads to the previous port.
LocationHolderPort& locationHolder() { return *g_holder; }
LocationHolderPort* setLocationHolder(LocationHolderPort* port) { return swapPort(g_holder, port, g_defaultHolder); }
ModelsPort& modelsPort() { return *g_models; }
ModelsPort* setModelsPort(ModelsPort* port) { return swapPort(g_models, port, g_defaultModels); }
GameWindowsPort& gameWindows() { return *g_windows; }
GameWindowsPort* setGameWindows(GameWindowsPort* port) { return swapPort(g_windows, port, g_defaultWindows); }
EntitiesPort& entitiesPort() { return *g_entities; }
EntitiesPort* setEntitiesPort(EntitiesPort* port) { return swapPort(g_entities, port, g_defaultEntities); }
NameTestsPort& nameTests() { return *g_names; }
NameTestsPort* setNameTests(NameTestsPort* port) { return swapPort(g_names, port, g_defaultNames); }
ChatPort& chatPort() { return *g_chat; }
ChatPort* setChatPort(ChatPort* port) { return swapPort(g_chat, port, g_defaultChat); }
HintPort& hintPort() { return *g_hint; }
HintPort* setHintPort(HintPort* port) { return swapPort(g_hint, port, g_defaultHint); }
