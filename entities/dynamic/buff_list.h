// The list object behind an entity's buff list: formulas reach it through the List entry
// of a schema vector and run the seven list functions on it (count, for_each, first,
// last, rnd, remove, remove_if). Entries are kept in the order they were added; each
// entry's key is its running number and its schema values are what the subject "buff"
// reads while a per-entry expression runs. Main thread only.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "logic/schema/schema.h"

// The C run-time's rand as the game's data expects it: state x 214013 + 2531011, bits 16
// to 30 of the new state (0..32767), one process-wide state that starts at 1. Separate
// from the other generators of the client.
std::int32_t CrtRand();
// The state, for tests to reseed.
std::uint32_t& CrtRandState();

// The list functions over entries reached by index; the kind of entry is the derived
// class's.
class SchemaListFunctions : public SchemaVectorList {
 public:
  float call(std::int32_t code, MExecuteContext& ctx, const FormulaToken& token) override;

  // Points the List entry at `position` of the vector at this list; the entry forgets
  // the list again when the list goes first, and so does the entry attached before. A
  // position that is not a List entry changes nothing and answers false.
  bool attachTo(const std::shared_ptr<SchemaVector>& values, std::int32_t position);

 protected:
  SchemaListFunctions() = default;
  SchemaListFunctions(const SchemaListFunctions&) = delete;
  SchemaListFunctions& operator=(const SchemaListFunctions&) = delete;
  ~SchemaListFunctions() override;

  virtual std::size_t entryCount() const = 0;
  virtual std::uint32_t keyAt(std::size_t i) const = 0;
  virtual SchemaVector* valuesAt(std::size_t i) const = 0;
  // A reference that keeps the entry alive while an expression runs on it; its address
  // tells entries apart.
  virtual std::shared_ptr<const void> holdAt(std::size_t i) const = 0;
  virtual void eraseAt(std::size_t i) = 0;

 private:
  float count(MExecuteContext& ctx, const FormulaToken& token);
  float forEach(MExecuteContext& ctx, const FormulaToken& token);
  float firstOrLast(MExecuteContext& ctx, const FormulaToken& token, bool last);
  float random(MExecuteContext& ctx, const FormulaToken& token);
  float remove(MExecuteContext& ctx, const FormulaToken& token);
  float removeIf(MExecuteContext& ctx, const FormulaToken& token);
  // Argument `arg` evaluated on entry i with the default subject "buff".
  float onEntry(MExecuteContext& ctx, const FormulaToken& token, std::size_t arg, std::size_t i);
  bool holds(MExecuteContext& ctx, const FormulaToken& token, std::size_t i) {
    return onEntry(ctx, token, 0, i) != 0.0f;
  }
  // The position of the held entry, or entryCount() when it is gone.
  std::size_t indexOf(const void* entry) const;
  // The attached entry forgets the list.
  void detach();

  std::weak_ptr<SchemaVector> m_attached;
  std::int32_t m_position = -1;
};

// A list of shared pointers to handles that carry a running number (`sequence`); the
// handle's vector is the entry's schema values. Taking an entry out only drops the
// list's reference.
template <class T>
class SchemaVectorListT final : public SchemaListFunctions {
 public:
  using iterator = typename std::vector<T>::iterator;
  using const_iterator = typename std::vector<T>::const_iterator;

  SchemaVectorListT() = default;
  ~SchemaVectorListT() override = default;

  iterator begin() { return m_entries.begin(); }
  iterator end() { return m_entries.end(); }
  const_iterator begin() const { return m_entries.begin(); }
  const_iterator end() const { return m_entries.end(); }
  std::size_t size() const { return m_entries.size(); }
  bool empty() const { return m_entries.empty(); }
  const T& operator[](std::size_t i) const { return m_entries[i]; }
  const T& back() const { return m_entries.back(); }
  void push_back(const T& entry) { m_entries.push_back(entry); }
  iterator erase(const_iterator it) { return m_entries.erase(it); }
  void clear() { m_entries.clear(); }

 protected:
  std::size_t entryCount() const override { return m_entries.size(); }
  std::uint32_t keyAt(std::size_t i) const override { return m_entries[i]->sequence; }
  SchemaVector* valuesAt(std::size_t i) const override { return m_entries[i]->vector.get(); }
  std::shared_ptr<const void> holdAt(std::size_t i) const override { return m_entries[i]; }
  void eraseAt(std::size_t i) override { m_entries.erase(m_entries.begin() + std::ptrdiff_t(i)); }

 private:
  std::vector<T> m_entries;
};
