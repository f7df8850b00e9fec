// The driver's view of the world's entities and of the chat: kept apart from the driver's
// other steps, whose terrain headers and the entities' parameter records name different
// things alike.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/math/vec.h"
#include "platform/types.h"

// An entity as reportEntities printed it: its server id, its place in the location and
// its screen point (none: off screen).
struct ReportedEntity {
  std::uint32_t serverId;
  float x, y;
  std::optional<plat::Point> screen;
};

// Prints the current location's entities, one "entity ..." line each (see the driver's
// "entities" step), then "entities end"; returns what it printed.
std::vector<ReportedEntity> reportEntities();

// The point of the main window's client area where the entity with that server id shows
// (half a unit over its feet); none while it is missing or off screen.
std::optional<plat::Point> entityScreenPoint(std::uint32_t serverId);
// The entity with that server id as reportEntities would print it; none while it is
// missing.
std::optional<ReportedEntity> entityNow(std::uint32_t serverId);
// The point where a point of the entity's model shows: x forward, y to its left, z up,
// in the model's own units, through the placement it is drawn with.
std::optional<plat::Point> entityScreenPoint(std::uint32_t serverId, const Vect3f& local);

// Prints "target <server id> attack yes|no" for the player's target ("target none" without
// one; "target -" without a player): whether the default attack is chosen or running; with
// " next <server id>" after it while a target chosen during a use phase still waits.
void reportTarget();
// Whether the player has a target chosen during a use phase that it has not taken yet.
bool targetPending();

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
