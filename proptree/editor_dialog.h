// The property editor: one modal dialog holding a property tree over any serializable
// object. It remembers its place and the tree's state in a text file between runs, and
// either writes the edits on OK or, in live mode, writes every edit at once and puts
// the object back from a snapshot when the user cancels.
#pragma once
#include "refl/Serializer.h"
#include "refl/SharedPtr.h"
#include "widgets/window.h"

namespace refl {
class BinaryOArchive;
}

namespace ww {

class PropertyTree;

// Bits of the editor's flags.
enum EditFlags {
  EDIT_HIDE_UNNAMED = 1,  // rows without a label are hidden
  EDIT_LIVE = 2,          // every edit reaches the object at once; Cancel restores it
  EDIT_COMPACT = 4,       // the tree without its inset
  EDIT_EXPAND_ALL = 8,    // every row opened
};

class EditorDialog : public Dialog {
 public:
  // stateFile may be null: nothing is read or written then.
  EditorDialog(const refl::Serializer& serializer, const char* stateFile, int flags, Win32::HWND owner);
  EditorDialog(const refl::Serializer& serializer, const char* stateFile, int flags, Widget* owner);
  ~EditorDialog() override;

  // The window's state, then the tree's under "tree".
  void serialize(refl::Archive& ar) override;
  // Refresh writes the rows into the object and reads it back; OK writes them (unless
  // they were written at once); Cancel puts back the snapshot. Every response but
  // Refresh saves the state file.
  void onResponse(int code) override;
  // The window behind the dialog shows the new values.
  void onTreeChanged();

  PropertyTree* tree() const { return tree_.get(); }
  const std::string& stateFileName() const { return stateFileName_; }

 private:
  void build(int flags);

  refl::Serializer serializer_;
  refl::SharedPtr<refl::BinaryOArchive> snapshot_;
  refl::SharedPtr<PropertyTree> tree_;
  std::string stateFileName_;
};

// Shows the object in a modal editor owned by the parent's window; true when the user
// confirmed with OK. A title replaces the generated one.
bool edit(const refl::Serializer& serializer, const char* stateFile, int flags, Widget* parent,
          const char* title = nullptr);
bool editInWindow(const refl::Serializer& serializer, const char* stateFile, int flags, Win32::HWND owner,
                  const char* title = nullptr);

}  // namespace ww
