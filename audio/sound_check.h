// Sound files of the data folder that do not play whole: refused by the decoder, or
// holding less than their header says (cut short). Each is named once through the
// damaged-input warning, at its first use; what of it can be played is played.
#pragma once
#include "core/archive/loader.h"

void CheckSoundFile(const char* name, const SharedFileBuffer& bytes);
