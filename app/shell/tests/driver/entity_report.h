// The driver's view of the world's entities and of the chat: kept apart from the driver's
// other steps, whose terrain headers and the entities' parameter records name different
// things alike.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/types.h"

// Prints the current location's entities, one "entity ..." line each (see the driver's
// "entities" step), then "entities end".
void reportEntities();

// The point of the main window's client area where the entity with that server id shows
// (half a unit over its feet); none while it is missing or off screen.
std::optional<plat::Point> entityScreenPoint(std::uint32_t serverId);

// Prints the chat's messages, oldest first, one "chat <author>: <text>" line each (no
// author: "chat <text>"), then "chat end".
void reportChat();

// Prints "texts", then the floating texts as the frame just drawn placed them, then
// "texts end": each shown name label "text label <x> <y> <w> <h> bar <x> <y> <w> <h>
// <text>" (its text control's place, the health bar's or "bar -" while the bar is hidden)
// and each live combat number "text number <x> <y> <h> <digits>" (its screen point, its
// glyph height).
void reportFloatingTexts();

// Whether a combat number is live.
bool floatingNumberLive();
