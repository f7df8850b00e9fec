// Whether a control shows a character's portrait as the character stands, for callers
// that look at the interface from outside (the client's test driver) without the
// portrait's own header and the game parameters it brings.
#pragma once

class Control;

// The control is a character portrait with a texture that, for a copy of a character,
// was drawn complete and is up to date.
bool PortraitDrawn(const Control& control);
