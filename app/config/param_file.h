// Reads a whole parameter file through the file-access layer.
#pragma once
#include <string>

// False when the file cannot be read or is empty.
bool ReadParameterFile(const char* name, std::string& out);
