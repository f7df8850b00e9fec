// Times on the session's frame clock (Client::now, milliseconds of the current frame).
// -1 marks an unset time in every time field of the session, the entities and the
// player; the clock and the times wrap as 32-bit numbers.
#pragma once
#include <cstdint>

// The time that many seconds after `from`: the milliseconds truncated toward zero
// (seconds out of the integer range give INT_MIN milliseconds, as the processor's
// conversion does), the sum wrapping as the clock does.
std::int32_t DelayToDueTime(float seconds, std::int32_t from);
// The same from the current frame.
std::int32_t DelayToDueTime(float seconds);
// The time is set and lies after the current frame.
bool isAfterNow(std::int32_t time);
// The time is set and does not lie after the current frame.
bool hasPassed(std::int32_t time);
