// Writing a record to text and reading it back, for the archive tests.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "refl/TextIArchive.h"
#include "refl/TextOArchive.h"

template <class T>
std::string writeText(T& root, int width = 80) {
  refl::TextOArchive ar(width);
  root.serialize(ar);
  return ar.str();
}

template <class T>
void readText(const std::string& text, T& root) {
  refl::TextIArchive ar;
  ASSERT_TRUE(ar.open(text.size(), text.c_str(), false));
  root.serialize(ar);
}
