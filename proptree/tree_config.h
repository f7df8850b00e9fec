// The settings of a property tree: a plain record the tree widget derives from, copied
// from one process-wide default into every new tree.
#pragma once

namespace ww {

struct TreeConfig {
  // No inset around the rows, and rows directly under the root can never be collapsed.
  bool compact = false;
  // Values follow their names instead of standing in the value column.
  bool fullRowMode = false;
  // Every change is written back into the edited objects at once.
  bool immediateUpdate = true;
  // Rows with an empty visible name (and neither "<" nor "^") are not shown.
  bool hideUnnamedRows = true;
  // Fraction of a row's width the value column takes.
  float valueColumnWidth = 0.5f;
  // The archive filter word of the tree's property archives.
  int filter = 0;
  // Width of the indentation box holding a row's expand sign.
  int indentWidth = 21;
  // Copied into the model: 0 expands nothing of new rows, -1 everything.
  int expandLevels = 0;
  bool undoEnabled = false;
  bool undoWholeTree = false;

  // The default every tree starts from, built on first use and never changed.
  static const TreeConfig& defaultConfig();
};

}  // namespace ww
