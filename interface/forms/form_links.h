// What the game windows need of the subsystems that come after the interface in the
// library order: the player and the world entities, the quick bar, the location names of
// the logic data, and whether the game interface has started. Each is a small interface
// with a default that answers "nothing there" until its owner installs the real one at
// start-up (app/shell InstallSeams); tests install recording fakes. Every setter returns
// the previous object; null restores the default.
#pragma once
#include <cstdint>
#include <string>

#include "core/math/vec.h"
#include "core/strings/safe_ptr.h"

class Control;

// A world entity as the windows hold it: a weak handle that reads null once the entity is
// destroyed. The entities answer questions about it through FormWorldPort.
using FormEntityHandle = SafePtr<SafeObject>;

class FormWorldPort {
 public:
  virtual ~FormWorldPort() = default;
  // Whether a player entity exists, and whether it is alive.
  virtual bool playerExists() { return false; }
  virtual bool playerAlive() { return false; }
  // The entity the player's entity targets, or null.
  virtual SafeObject* playerTarget() { return nullptr; }
  // World x and y of the player and of a living entity (height is not asked for).
  virtual Vect2f playerPosition() { return {}; }
  virtual Vect2f entityPosition(SafeObject& /*entity*/) { return {}; }
};

class FormSessionPort {
 public:
  virtual ~FormSessionPort() = default;
  // The quick bar window ("qBar"), or null when there is none.
  virtual Control* quickBar() { return nullptr; }
};

class FormLogicPort {
 public:
  virtual ~FormLogicPort() = default;
  // The display name of a location id; the table's first location for a missing id.
  virtual std::u16string locationName(std::uint32_t /*id*/) { return {}; }
};

FormWorldPort& formWorld();
FormWorldPort* setFormWorld(FormWorldPort* port);
FormSessionPort& formSession();
FormSessionPort* setFormSession(FormSessionPort* port);
FormLogicPort& formLogic();
FormLogicPort* setFormLogic(FormLogicPort* port);

// The game interface has started (the info texts then begin below its top bar). The
// session sets it when it builds the game interface and clears it when it leaves.
bool GameInterfaceStarted();
void SetGameInterfaceStarted(bool started);
