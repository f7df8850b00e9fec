// Damaged input in the binary readers. Their input comes from peers and data files, so
// a check that fails there is not an internal error: the read yields false and one
// warning line goes to the diagnostic stream (standard error); no dialog is shown.
#pragma once
#include <functional>

namespace refl {

using DamagedInputSink = std::function<void(const char* where, const char* what)>;

// Replaces where the warnings go (an empty sink restores standard error); returns the
// previous sink.
DamagedInputSink setDamagedInputSink(DamagedInputSink sink);

void reportDamagedInput(const char* where, const char* what);

}  // namespace refl
