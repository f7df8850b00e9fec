// Test seam of the settings save: called after the temporary file is complete and
// before it replaces the settings file; returning false stops the save there, as a
// crash at that moment would.
#pragma once

namespace config_save_seam {
extern bool (*beforeRename)(const char* tempName);
}
