// A trace of what a run reads: when the environment variable ORV_OPENED_FILES names a
// file, each file opened for reading through the file layer (File::open, readWholeFile)
// and each name another store of files answers for (the archive set, as
// "archive:<name>"; a name asked of the set that it does not hold, as "not
// archived:<name>") is appended to it, one line each. Tests find from it which data
// files the client reads; nothing is written without the variable.
#pragma once
#include <string_view>

namespace plat {

// One line: `prefix` then `name` (nothing is made when no trace is asked for).
void noteOpenedFile(std::string_view name, std::string_view prefix = {});

}  // namespace plat
