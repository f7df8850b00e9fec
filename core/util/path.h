// Path strings of the core library.
//
// The functions here keep the string rules the data was made with: "\\" is the
// separator in every path they build, "." and ".." are resolved by canonical_path, and
// lower-casing is available for paths used as keys. The file layer below (platform/fs.h)
// accepts "\\" and "/" alike and finds a file whose name differs only in case, since
// the data and its references to it were made for a case-insensitive file system.
//
// There are no drive letters: a path that starts with "\\" (or "/") is rooted at the
// file system's root, and the root takes the place of the drive. A relative path is
// taken from the process's current folder. "X:" at the start of a path is an ordinary
// part of its first name.
#pragma once
#include "core/strings/pooled_string.h"

namespace servlib {

// Absolute path: "/" turned into "\\"; a rooted path stays as it is, any other gets the
// current folder (with "\\" separators and a trailing "\\") in front. "." and ".." and
// repeated separators stay. With lower set the result is lower-cased.
wstring_c full_path(const wstring_c& path, bool lower);

// full_path without lower-casing, then normalised: one trailing "\\" dropped, empty
// names, "." and each ".." with the name before it removed, joined with "\\". A ".."
// never climbs above the root. The root alone is "\\".
wstring_c canonical_path(const wstring_c& path);

// Creates every missing folder of the lower-cased absolute path, from the root down.
// Stops silently at the first folder it cannot create (a file in the way, no rights).
void create_directories(const wstring_c& path);

// The file name without its folder and last extension: "dir/archive.tar.gz" ->
// "archive.tar"; ".png" -> "".
string_c path_base_name(const string_c& path);

// Index of the last "/" or "\\", -1 when there is none.
int last_separator(const string_c& path);

}  // namespace servlib
