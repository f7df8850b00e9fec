// The answers of the two generic dialogs: a yes/no box hands its answer to a
// MessageBoxAction, a text prompt hands the entered text to an EditTextAction. Game code
// derives a small action locally for each question. Both are reference-counted: the
// dialog and whoever asked share the action, and it deletes itself with the last
// reference.
#pragma once
#include <string>

#include "core/strings/safe_ptr.h"

class MessageBoxAction : public SharedObject {
 public:
  // true for yes; false for no, a time-out or a box that went away unanswered.
  virtual void exec(bool answer) = 0;
};

class EditTextAction : public SharedObject {
 public:
  // The entered text, trimmed and with its markup escaped.
  virtual void exec(const std::u16string& text) = 0;
};
