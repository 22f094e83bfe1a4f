// Packed decimal arithmetic and expression evaluation speed.
#include <benchmark/benchmark.h>

#include <vector>

#include "values/expression.h"
#include "values/store.h"

namespace {

using kwx::WorkRegister;

const WorkRegister kA = WorkRegister::parse("123456789012345678.0123456789");
const WorkRegister kB = WorkRegister::parse("-98765.4321");

void BM_Add(benchmark::State& state) {
  for (auto _ : state) {
    WorkRegister r = kA;
    kwx::decimalAdd(r, kB);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_Add);

void BM_Multiply(benchmark::State& state) {
  for (auto _ : state) {
    WorkRegister r = kA;
    kwx::decimalMultiply(r, kB);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_Multiply);

void BM_Divide(benchmark::State& state) {
  for (auto _ : state) {
    WorkRegister r = kA;
    kwx::decimalDivide(r, kB);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_Divide);

// The same operations in the short form the interpreter uses for values that fit 64 bits.
const kwx::Number kShortA = kwx::Number::of(12345678901, 2);
const kwx::Number kShortB = kwx::Number::of(-9876543, 4);

void BM_ShortAdd(benchmark::State& state) {
  for (auto _ : state) {
    kwx::Number r = kShortA;
    kwx::numberAdd(r, kShortB);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ShortAdd);

void BM_ShortMultiply(benchmark::State& state) {
  for (auto _ : state) {
    kwx::Number r = kShortA;
    kwx::numberMultiply(r, kShortB);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ShortMultiply);

void BM_ShortDivide(benchmark::State& state) {
  for (auto _ : state) {
    kwx::Number r = kShortA;
    kwx::numberDivide(r, kShortB);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ShortDivide);

void BM_ShortLoadAndStore(benchmark::State& state) {
  std::vector<uint8_t> field(6);
  kwx::storePackedNumber(kShortA, field, 11, 2);
  for (auto _ : state) {
    kwx::Number n = kwx::loadPackedNumber(field, 11, 2);
    kwx::storePackedNumber(n, field, 11, 2);
    benchmark::DoNotOptimize(field.data());
  }
}
BENCHMARK(BM_ShortLoadAndStore);

// Fields 1 and 2 of a program: N with two decimals, `length` digits each, one after the
// other in the data area.
void bindTwoFields(kwx::ValueStore& store, uint8_t length) {
  auto& seg = store.segment();
  const auto size = static_cast<uint16_t>((length + 1) / 2);
  kwx::FieldDescriptor a{0, 3, length, 0, 0, 1, 0, 0, 0};
  kwx::FieldDescriptor b{0, 3, length, size, 0, 1, 0, 0, 0};
  a.encode(std::span<uint8_t, 10>(&seg[kwx::kLineTableAddress], 10));
  b.encode(std::span<uint8_t, 10>(&seg[kwx::kLineTableAddress + 10], 10));
  store.bindProgram(kwx::kLineTableAddress, 2, kwx::kLineTableAddress + 21);
}

// The same through the field store, as statements do it: a word at a time, and a value
// read back from bytes it stored itself is not decoded again (the first figure), or from
// bytes another field's store changed every time (the second).
void fieldLoadAndStore(benchmark::State& state, bool alternate) {
  kwx::ValueStore store;
  auto& seg = store.segment();
  bindTwoFields(store, 11);
  kwx::CurrentField fa = store.resolve(1), fb = store.resolve(2);
  store.storeNumber(fa, kShortA);
  store.storeNumber(fb, kShortA);
  int64_t step = 1;
  for (auto _ : state) {
    kwx::Number n = store.loadNumber(fa);
    n.mantissa += step;
    store.storeNumber(alternate ? fb : fa, n);
    if (alternate) std::swap(fa, fb);
    step = -step;
    benchmark::DoNotOptimize(seg.data());
  }
}
void BM_FieldLoadAndStore(benchmark::State& state) { fieldLoadAndStore(state, false); }
void BM_FieldLoadAndStoreEachOther(benchmark::State& state) { fieldLoadAndStore(state, true); }
BENCHMARK(BM_FieldLoadAndStore);
BENCHMARK(BM_FieldLoadAndStoreEachOther);

void BM_StoreAndDisplay(benchmark::State& state) {
  std::vector<uint8_t> field(6);
  kwx::NumberStyle style;
  for (auto _ : state) {
    kwx::storePacked(kB, field, 11, 2);
    auto text = kwx::editFormat(field, 11, 2, 0x27, style);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_StoreAndDisplay);

// ((A + 29) * (B - 3)) / 7 with two numeric fields.
void BM_Expression(benchmark::State& state) {
  kwx::ValueStore store;
  bindTwoFields(store, 9);
  store.storeNumber(store.resolve(1), WorkRegister::parse("1234.5"));
  store.storeNumber(store.resolve(2), WorkRegister::parse("-77.25"));
  std::vector<uint8_t> line{0x28, 0x28, 'V', 1, 0, 1, 'N', 2, 0, 0x29, 0x29, 3, 0x28, 'V', 2, 0,
                            2,    'N',  1,   0, 3, 0x29, 4, 'N', 1, 0, 0x07, 0x29};
  for (auto _ : state) {
    kwx::OperandCursor c(line);
    auto r = kwx::evaluateExpression(store, c);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_Expression);

}  // namespace

BENCHMARK_MAIN();
