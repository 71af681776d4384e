// PrepareUVTransTables: each code path against the entry-by-entry loop.
#include <proc/effects/shared/AutoCorrections.h>
#include <proc/effects/shared/SaturationKernels.h>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

using namespace Vornak::Proc;

// Times one kernel at the gain given by the benchmark argument in hundredths. An unavailable
// kernel is skipped before its first call, since its instructions would fault on this processor.
void Run(benchmark::State& state, Internal::UVTablesKernel kernel, bool available)
{
    if (!available) {
        state.SkipWithError("not available on this processor");
        return;
    }
    const double gain = state.range(0) / 100.0;
    // Allocated once, outside the timed loop, so that neither allocation nor clearing is measured.
    auto tables = std::make_unique<std::array<UVTable, 2>>();
    for (auto _ : state) {
        kernel(gain, (*tables)[0].data(), (*tables)[1].data());
        benchmark::DoNotOptimize(tables->data());
        // The kernel writes through raw pointers; this makes the compiler treat those writes as
        // used in every iteration.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 65536);
}

void Reference(benchmark::State& state)
{
    Run(state, Internal::PrepareUVTransTablesReference, true);
}
void Scalar(benchmark::State& state)
{
    Run(state, Internal::PrepareUVTransTablesScalar, true);
}
#if VORNAK_HAVE_SSE2
void Sse2(benchmark::State& state)
{
    Run(state, Internal::PrepareUVTransTablesSse2, true);
}
void Avx2(benchmark::State& state)
{
    // Prepares the processor data that __builtin_cpu_supports reads.
    __builtin_cpu_init();
    Run(state, Internal::PrepareUVTransTablesAvx2, __builtin_cpu_supports("avx2") != 0);
}
#endif

// The arguments 115 and 85 become gains of 1.15 and 0.85, one raising and one lowering.
BENCHMARK(Reference)->Name("PrepareUVTransTables/baseline")->Arg(115)->Arg(85);
BENCHMARK(Scalar)->Name("PrepareUVTransTables/scalar")->Arg(115)->Arg(85);
#if VORNAK_HAVE_SSE2
BENCHMARK(Sse2)->Name("PrepareUVTransTables/sse2")->Arg(115)->Arg(85);
BENCHMARK(Avx2)->Name("PrepareUVTransTables/avx2")->Arg(115)->Arg(85);
#endif

} // namespace
