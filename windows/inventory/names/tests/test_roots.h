// A pattern of two harmless roots, "халва" and "зубр", in the form of the committed
// pattern of censored roots, for the name-check tests and the fuzz target.
#pragma once
#include <string_view>

inline constexpr std::string_view kTestRoots =
    R"(  (?<=[\x20\d]) [хx] \x20? [аa] \x20? [лl] \x20? [вbv] \x20? [аa]
       | (?<=[\x20\d]) [зz] \x20? [уy] \x20? [бb] \x20? [рpr] )";
