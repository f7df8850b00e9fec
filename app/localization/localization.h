// Localization: texts shown to the player are written in the program in the source
// language and looked up at run time in a table loaded from the files of one language
// folder, "localization/<language>/". A built-in text's key is the MurmurHash2 of its
// UTF-16 units written as eight upper-case hex digits, lowest byte first; texts with
// keys of their own are looked up by key. A missing key is shown in red. Main thread.
//
// File format: UTF-16LE; the first unit (the byte-order mark) is skipped unchecked;
// lines end with LF, a CR before it is dropped, empty lines are skipped; "//" starts a
// comment line; other lines are key=text split at the first '=' (lines without one are
// ignored); the key keeps characters up to 127 and turns others into '?'; "<br>" in the
// text becomes a line feed. A later line or file replaces the text of an existing key.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/strings/hash_map.h"
#include "core/strings/tstring.h"

using localization_table_t = HashMap<AString, WideString>;

// The table, a static object emptied by the engine shut-down with the others.
localization_table_t& localization_table();

// The files of the language folder and their contents. The default lists the loose
// files under the data root and reads them with the platform file read; the archive
// file system replaces both once it exists (it lists its own name table first).
struct localization_files_s {
  // Names of the files in `folder` (a path relative to the data root, ending in "/"),
  // in the order they are to be loaded; each name is relative to the data root.
  std::vector<std::string> (*list)(std::string_view folder);
  // Reads a whole file by its path relative to the data root; false when unreadable.
  bool (*read)(std::string_view path, std::vector<std::uint8_t>& out);
};
// The installed file functions; null members fall back to the defaults.
void set_localization_files(const localization_files_s& files);
localization_files_s localization_files();

// Empties the table and loads every file of "localization/<language>/". A folder
// without files, and each file that cannot be read or fails CheckLocalizationFile, are
// named through the damaged-input warning; what can be read is still loaded.
void LoadLocalization(std::string_view language);
// The same for the language of the deployment parameters ("ru" by default).
void LoadLocalization();

// Adds the lines of one file's contents.
void ParseLocalizationFile(const void* data, std::size_t size);
// Reports (refl::reportDamagedInput, "localization") what shows a file's contents damaged
// or cut short: empty, no UTF-16 byte-order mark, an odd number of bytes, a last line
// without its line end (the tables are written with one after every line).
void CheckLocalizationFile(const void* data, std::size_t size);

// The stored text of the key, or null.
const WideString* LookupLocalization(const AString& key);

// The lookup hook through which every lookup goes (LookupLocalization until replaced).
using localization_lookup_fn = const WideString* (*)(const AString& key);
void set_localization_lookup(localization_lookup_fn fn);
// The hook in use: the installed one, else LookupLocalization.
localization_lookup_fn localization_lookup();

// The text of a key; a missing key gives "<color=255,0,0><|=" key "></color>".
WideString LocalizeKey(const AString& key);

// The hash key of a source text (eight upper-case hex digits).
AString LocalizationKey(std::u16string_view text);

// The text of a source text, looked up by its hash key.
WideString Localize(std::u16string_view text);
