/*
 * Turns delays into due times and tests them against the session clock.
 */
#include "net/session/frame_time.h"

#include "core/math/float_math.h"
#include "net/session/client.h"

std::int32_t DelayToDueTime(float seconds, std::int32_t from) {
  const std::int32_t ms = FloatToIntTrunc(seconds * 1000.0f);
  // Added as unsigned because signed overflow is undefined: INT_MAX plus 1 ms becomes INT_MIN.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(from) + static_cast<std::uint32_t>(ms));
}

std::int32_t DelayToDueTime(float seconds) { return DelayToDueTime(seconds, Client::now()); }

bool isAfterNow(std::int32_t time) { return time != -1 && time > Client::now(); }

bool hasPassed(std::int32_t time) { return time != -1 && time <= Client::now(); }
