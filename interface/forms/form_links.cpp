/*
 * Holds the three ports the game windows call, plus the started flag. Each pointer starts at a
 * default object and never becomes null, so the getters return references that callers use without
 * a check.
 */
#include "interface/forms/form_links.h"

namespace {

FormWorldPort g_defaultWorld;
FormSessionPort g_defaultSession;
FormLogicPort g_defaultLogic;
FormWorldPort* g_world = &g_defaultWorld;
FormSessionPort* g_session = &g_defaultSession;
FormLogicPort* g_logic = &g_defaultLogic;
bool g_gameInterfaceStarted = false;

// Ports are borrowed, not owned: nothing here deletes the previous one, which goes back to the
// caller to be put back later.
template <class T>
T* swapPort(T*& slot, T* port, T& fallback) {
  T* previous = slot;
  slot = port ? port : &fallback;
  return previous;
}

}  // namespace

FormWorldPort& formWorld() { return *g_world; }
FormWorldPort* setFormWorld(FormWorldPort* port) { return swapPort(g_world, port, g_defaultWorld); }
FormSessionPort& formSession() { return *g_session; }
FormSessionPort* setFormSession(FormSessionPort* port) { return swapPort(g_session, port, g_defaultSession); }
FormLogicPort& formLogic() { return *g_logic; }
FormLogicPort* setFormLogic(FormLogicPort* port) { return swapPort(g_logic, port, g_defaultLogic); }

bool GameInterfaceStarted() { return g_gameInterfaceStarted; }
void SetGameInterfaceStarted(bool started) { g_gameInterfaceStarted = started; }
