// The archive that writes the rows of a property tree model back into an object: the
// object's own serialize function runs against it as against any reading archive, and
// every value is answered by the row that stands for it.
//
// The archive walks the rows in step with the serialize calls. The first value (the
// whole object) lands on the root row; below it a value finds its row among the current
// row's children by name and type name, and a container's elements take the
// container's children in order. A value whose row is missing, has another type name,
// or shows values that differ between several edited objects keeps its own value.
#pragma once
#include <string>
#include <vector>

#include "refl/Archive.h"

namespace ww {

class PropertyRow;
class PropertyTreeModel;

class PropertyIArchive : public refl::Archive {
 public:
  explicit PropertyIArchive(PropertyTreeModel* model);

  bool operator()(refl::PointerSerializationInterface& ptr, const char* name, const char* label) override;
  bool operator()(refl::ContainerSerializationInterface& ser, const char* name, const char* label) override;
  bool operator()(const refl::Serializer& ser, const char* name, const char* label) override;
  bool operator()(char& value, const char* name, const char* label) override;
  bool operator()(signed char& value, const char* name, const char* label) override;
  bool operator()(unsigned char& value, const char* name, const char* label) override;
  bool operator()(short& value, const char* name, const char* label) override;
  bool operator()(unsigned short& value, const char* name, const char* label) override;
  bool operator()(unsigned long long& value, const char* name, const char* label) override;
  bool operator()(long long& value, const char* name, const char* label) override;
  bool operator()(unsigned int& value, const char* name, const char* label) override;
  bool operator()(int& value, const char* name, const char* label) override;
  bool operator()(double& value, const char* name, const char* label) override;
  bool operator()(float& value, const char* name, const char* label) override;
  bool operator()(std::u16string& value, const char* name, const char* label) override;
  bool operator()(std::string& value, const char* name, const char* label) override;
  bool operator()(bool& value, const char* name, const char* label) override;
  // A block is found by its label, the name the output archive gave its row.
  bool openBlock(const char* name, const char* label) override;
  // Leaves the block's row, when its openBlock found one.
  void closeBlock() override;
  using refl::Archive::operator();

 private:
  // The row for the value, made current; null when none answers it.
  PropertyRow* findNode(const char* name, const char* label, const char* typeName);
  void closeNode();
  // A value the row writes into the object at once.
  template <class T>
  bool readValue(T& value, const char* name, const char* label);
  // The row's text into a string of either width.
  template <class Text>
  bool readText(Text& value, const char* name, const char* label);

  PropertyTreeModel* model_;
  PropertyRow* currentNode_ = nullptr;
  PropertyRow* lastNode_ = nullptr;
  // Whether each open block found its row, innermost last.
  std::vector<bool> openBlocks_;
};

}  // namespace ww
