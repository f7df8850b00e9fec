// The in-game main menu ("mainMenu"): opens the options window on a page, and asks before
// changing the character, returning to the login window or quitting the game.
//
// Main thread only.
#pragma once
#include "interface/forms/form_handle.h"

class MainMenu : public FormHandle {
 public:
  MainMenu() : FormHandle("mainMenu", true) {}

  // Acts on the first of its buttons clicked this frame; false once the menu is gone or
  // a question was asked.
  bool windowQuant() override;
};

// The options window's page openers: an open options window is shown when hidden and
// closed otherwise (its page kept); without one a new window opens on the page.
void openOptionsGraphics();
void openOptionsSound();
void openOptionsInterface();
