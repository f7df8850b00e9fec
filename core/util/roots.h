// The data roots and the paths built on them.
//
// The data root is the folder the game data is read from, ending in "/" (set by the
// engine start-up and the archive file system); the source root is the second root,
// the source-data folder. Both are process-wide UTF-16 texts, emptied by the engine
// shut-down with the other static objects.
#pragma once
#include <string>

#include "core/strings/tstring.h"

namespace servlib {

TString<char16_t>& data_root();
TString<char16_t>& source_root();

}  // namespace servlib

// The data root in the ANSI code page, followed by name.
void DataRootPath(std::string& out, const char* name);
// The source root by the ASCII rule (units of 0x80 and above become "?"), followed by
// name.
void SourceRootPath(std::string& out, const char* name);
// A copy of path with every "\\" turned into "/".
void SlashPath(std::string& out, const char* path);
