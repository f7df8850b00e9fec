// The archive that turns an object's own serialize function into rows of a property
// tree model: every value becomes a row of its kind, and every structure, container,
// pointer and block a row whose children are the rows written inside it.
//
// The tree form fills a tree's model. When the model already holds rows it refreshes
// them in place: a row written again is found by name and type name and replaced by the
// new row, which takes over the old one's state and children, and the rows no longer
// written go when their level closes, so expansion, selection and layout stay put.
//
// The default-row form builds, once per model, the row of a default element of each
// container element type and of a new object of each class a polymorphic pointer may
// hold; it registers the row in the model when it is released. Containers add new
// elements, and pointers switch classes, by cloning these rows.
#pragma once
#include <cstddef>
#include <string>

#include "proptree/property_row.h"
#include "refl/Archive.h"
#include "refl/SharedPtr.h"

namespace ww {

class PropertyTreeModel;

class PropertyOArchive : public refl::Archive {
 public:
  // The tree form; refreshes when the model's root has children.
  explicit PropertyOArchive(PropertyTreeModel* model);
  // The default-row form for an element type, or with a derived name for that class
  // under a pointer's base type. Until the row is written a null row stands in the
  // model for it, so that a value of the same type nested inside builds nothing.
  PropertyOArchive(PropertyTreeModel* model, const char* typeName, const char* derivedTypeName,
                   const char* derivedTypeNameAlt);
  // The default-row form registers the row it built.
  ~PropertyOArchive() override;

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
  bool openBlock(const char* name, const char* label) override;
  void closeBlock() override;
  using refl::Archive::operator();

  bool updateMode() const { return updateMode_; }
  // The top row a default-row archive wrote; null in the tree form.
  PropertyRow* rootNode() const { return rootNode_.get(); }

 private:
  PropertyRow* currentRoot() const;
  void enterNode(PropertyRow* row);
  void closeStruct(const char* name);
  // Places a new row under the current row (or at the top) and answers the row that
  // stands there now; null for a null row.
  PropertyRow* updateRow(PropertyRow* newRow, bool block = false, PropertyRow* previous = nullptr);
  void applyExpandLevels(PropertyRow* row) const;
  // A default-row archive over the same model; null when the model has that row.
  refl::SharedPtr<PropertyOArchive> defaultValueArchive(const char* typeName, const char* derivedTypeName,
                                                        const char* derivedTypeNameAlt);
  // A value row placed at the current level.
  bool addValueRow(PropertyRow* row);

  bool updateMode_ = false;
  PropertyTreeModel* model_;
  refl::SharedPtr<PropertyRow> currentNode_;
  PropertyRow* lastNode_ = nullptr;
  refl::SharedPtr<PropertyRow> rootNode_;
  std::string typeName_;
  const char* derivedTypeName_ = nullptr;
  std::string derivedTypeNameAlt_;
};

}  // namespace ww
