// An item instance made in code, for the tests, fuzz targets and benchmarks that read
// items as the entities hand them over. Free of the test framework.
#pragma once
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "logic/records/items.h"
#include "logic/schema/schema.h"

namespace logic_test {

// An item instance of the entities, as the item rules and the hints read it.
class FakeItemInstance final : public LogicItemInstance {
 public:
  FakeItemInstance(std::uint32_t id, std::vector<std::uint32_t> slots, std::int32_t grade, float valueGrade = 0.0f)
      : id_(id), slots_(std::move(slots)), grade_(grade), values_(makeSchemaVectorByName("Item")) {
    if (values_.vector) setValueAt(*values_.vector, 11, valueGrade);
  }
  std::uint32_t itemId() const override { return id_; }
  std::span<const std::uint32_t> cardSlots() const override { return slots_; }
  const SchemaVectorHandle& values() const override { return values_; }
  std::int32_t grade() const override { return grade_; }
  std::int16_t count() const override { return countValue; }
  std::uint32_t flags() const override { return flagsValue; }
  std::int64_t price() const override { return priceValue; }
  std::int32_t currency() const override { return currencyValue; }
  bool locked() const override { return lockedValue; }
  StorageId link() const override { return linkValue; }
  std::int32_t optionGrade() const override { return optionGradeValue; }
  SchemaVectorHandle& mutableValues() { return values_; }

  std::int16_t countValue = 1;
  std::uint32_t flagsValue = 0;
  std::int64_t priceValue = 0;
  std::int32_t currencyValue = 0;
  bool lockedValue = false;
  StorageId linkValue = 0;
  std::int32_t optionGradeValue = 6;

 private:
  std::uint32_t id_;
  std::vector<std::uint32_t> slots_;
  std::int32_t grade_;
  SchemaVectorHandle values_;
};

}  // namespace logic_test
