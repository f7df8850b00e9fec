// Writing a record under one key in each stored form and reading it back, for the tests
// of the effect value types.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "refl/BinArchive.h"
#include "refl/BinaryIArchive.h"
#include "refl/BinaryOArchive.h"
#include "refl/TextIArchive.h"
#include "refl/TextOArchive.h"

enum class Form { Text, Bin, Binary };
inline const char* FormName(Form f) { return f == Form::Text ? "text" : f == Form::Bin ? "bin" : "binary"; }
inline constexpr Form kForms[] = {Form::Text, Form::Bin, Form::Binary};

// The bytes of `in` written under "v" in the form.
template <class W>
std::string WriteForm(Form form, W& in) {
    switch (form) {
        case Form::Text: {
            refl::TextOArchive ar;
            ar(in, "v", nullptr);
            return ar.str();
        }
        case Form::Bin: {
            refl::BinOArchive ar;
            ar(in, "v", nullptr);
            return ar.bytes();
        }
        case Form::Binary: {
            refl::BinaryOArchive ar;
            ar(in, "v", nullptr);
            return ar.bytes();
        }
    }
    return {};
}

// Reads "v" of the bytes into out; false when the archive does not open or has no "v".
template <class R>
bool ReadForm(Form form, const std::string& bytes, R& out) {
    switch (form) {
        case Form::Text: {
            refl::TextIArchive ar;
            return ar.open(bytes.size(), bytes.c_str(), false) && ar(out, "v", nullptr);
        }
        case Form::Bin: {
            refl::BinIArchive ar;
            return ar.open(bytes.data(), bytes.size()) && ar(out, "v", nullptr) && !ar.damaged();
        }
        case Form::Binary: {
            refl::BinaryIArchive ar;
            return ar.open(bytes.data(), bytes.size()) && ar(out, "v", nullptr) && !ar.damaged();
        }
    }
    return false;
}

template <class W, class R>
bool RoundTrip(Form form, W& in, R& out) {
    return ReadForm(form, WriteForm(form, in), out);
}

