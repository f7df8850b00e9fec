#include "entities/dynamic/buff_list.h"

#include <random>

#include "core/math/float_math.h"
#include "logic/formula/context.h"
#include "models/instance/model_instance.h"

std::uint32_t& CrtRandState() {
  static std::uint32_t state = 1;
  return state;
}

std::int32_t CrtRand() { return ModelsRandomDraw(CrtRandState()); }

namespace {

enum ListFunction : std::int32_t {
  kListCount = 0,
  kListForEach = 1,
  kListFirst = 2,
  kListLast = 3,
  kListRnd = 4,
  kListRemove = 5,
  kListRemoveIf = 6,
};

constexpr std::size_t kRndMaxKeys = 64;

const FormulaExpr* argumentOf(const FormulaToken& token, std::size_t arg) {
  return arg < token.args.size() ? token.args[arg] : nullptr;
}

// An argument that is not per entry: no default subject, the "buff" subject untouched.
float once(MExecuteContext& ctx, const FormulaToken& token, std::size_t arg) {
  return evaluateNumber(argumentOf(token, arg), kSubjectNone, ctx, 0);
}

// Puts the context's "buff" subject back however the evaluation ends.
class BuffSubject {
 public:
  BuffSubject(MExecuteContext& ctx, SchemaVector* values) : m_ctx(ctx), m_saved(ctx.buff) { ctx.buff = values; }
  ~BuffSubject() { m_ctx.buff = m_saved; }
  BuffSubject(const BuffSubject&) = delete;
  BuffSubject& operator=(const BuffSubject&) = delete;

 private:
  MExecuteContext& m_ctx;
  SchemaVector* m_saved;
};

}  // namespace

SchemaListFunctions::~SchemaListFunctions() { detach(); }

void SchemaListFunctions::detach() {
  if (auto values = m_attached.lock()) {
    if (m_position >= 0 && std::size_t(m_position) < values->entries.size()) {
      SchemaEntry& e = values->entries[std::size_t(m_position)];
      if (e.list == this) e.list = nullptr;
    }
  }
  m_attached.reset();
  m_position = -1;
}

bool SchemaListFunctions::attachTo(const std::shared_ptr<SchemaVector>& values, std::int32_t position) {
  if (!values || position < 0 || std::size_t(position) >= values->entries.size()) return false;
  SchemaEntry& e = values->entries[std::size_t(position)];
  if (!e.isType(kNodeList)) return false;
  // Only one entry is ever told when the list goes, so the one attached before forgets
  // the list now (its vector may outlive this one in someone else's hands).
  detach();
  e.list = this;
  m_attached = values;
  m_position = position;
  return true;
}

float SchemaListFunctions::call(std::int32_t code, MExecuteContext& ctx, const FormulaToken& token) {
  switch (code) {
    case kListCount: return count(ctx, token);
    case kListForEach: return forEach(ctx, token);
    case kListFirst: return firstOrLast(ctx, token, false);
    case kListLast: return firstOrLast(ctx, token, true);
    case kListRnd: return random(ctx, token);
    case kListRemove: return remove(ctx, token);
    case kListRemoveIf: return removeIf(ctx, token);
    default: return 0.0f;
  }
}

float SchemaListFunctions::onEntry(MExecuteContext& ctx, const FormulaToken& token, std::size_t arg, std::size_t i) {
  // The entry stays alive while its own expression runs, even when that expression takes
  // it out of the list.
  const std::shared_ptr<const void> hold = holdAt(i);
  BuffSubject subject(ctx, valuesAt(i));
  return evaluateNumber(argumentOf(token, arg), kSubjectBuff, ctx, 0);
}

std::size_t SchemaListFunctions::indexOf(const void* entry) const {
  for (std::size_t i = 0; i < entryCount(); ++i)
    if (holdAt(i).get() == entry) return i;
  return entryCount();
}

float SchemaListFunctions::count(MExecuteContext& ctx, const FormulaToken& token) {
  std::uint32_t n = 0;
  for (std::size_t i = 0; i < entryCount(); ++i)
    if (holds(ctx, token, i)) ++n;
  return float(n);
}

float SchemaListFunctions::forEach(MExecuteContext& ctx, const FormulaToken& token) {
  // Wide enough that counting down from the smallest limit cannot overflow.
  std::int64_t limit = token.args.size() >= 3 ? FloatToIntTrunc(once(ctx, token, 2)) : 2147483647;
  float result = 0.0f;
  std::size_t i = 0;
  while (i < entryCount()) {
    if (!holds(ctx, token, i)) {
      ++i;
      continue;
    }
    // A condition that took entries out may have left nothing at i.
    if (i >= entryCount()) break;
    const std::shared_ptr<const void> entry = holdAt(i);
    result = onEntry(ctx, token, 1, i);
    if (--limit == 0) break;
    // A body that took entries out leaves the next entry to look at where it stands.
    if (i < entryCount() && holdAt(i) == entry) ++i;
  }
  return result;
}

float SchemaListFunctions::firstOrLast(MExecuteContext& ctx, const FormulaToken& token, bool last) {
  std::uint32_t key = 0;
  for (std::size_t i = 0; i < entryCount(); ++i) {
    if (!holds(ctx, token, i) || i >= entryCount()) continue;
    key = keyAt(i);
    if (!last) break;
  }
  return float(key);
}

float SchemaListFunctions::random(MExecuteContext& ctx, const FormulaToken& token) {
  if (entryCount() == 0) return 0.0f;
  float keys[kRndMaxKeys];
  std::size_t n = 0;
  for (std::size_t i = 0; i < entryCount() && n < kRndMaxKeys; ++i)
    if (holds(ctx, token, i) && i < entryCount()) keys[n++] = float(keyAt(i));
  const std::int32_t seed = CrtRand();
  std::mt19937 generator(seed != 0 ? std::uint32_t(seed) : 5489u);
  if (n == 0) return 0.0f;
  const std::uint64_t draw = generator();
  return keys[(draw * n) >> 32];
}

float SchemaListFunctions::remove(MExecuteContext& ctx, const FormulaToken& token) {
  const std::uint32_t key = std::uint32_t(FloatToIntTrunc(once(ctx, token, 0)));
  if (key == 0) return 0.0f;
  for (std::size_t i = 0; i < entryCount(); ++i) {
    if (keyAt(i) == key) {
      eraseAt(i);
      break;
    }
  }
  return float(key);
}

float SchemaListFunctions::removeIf(MExecuteContext& ctx, const FormulaToken& token) {
  std::uint32_t removed = 0;
  std::size_t i = 0;
  while (i < entryCount()) {
    const std::shared_ptr<const void> entry = holdAt(i);
    const bool take = holds(ctx, token, i);
    const std::size_t at = i < entryCount() && holdAt(i) == entry ? i : indexOf(entry.get());
    if (take && at < entryCount()) {
      eraseAt(at);
      ++removed;
    } else if (at == i) {
      ++i;
    }
  }
  return float(removed);
}
