// Cost of the per-key-event path: mapping an X key event and matching it against the three bindings.
#include "core/ShortcutBinding.h"
#include "platform/x11/X11KeyTable.h"

#include <benchmark/benchmark.h>

namespace {

const ShortcutBinding kBindings[] = {ShortcutBinding::defaultRefine(), ShortcutBinding::defaultScreenshotTranslate(),
                                     ShortcutBinding::defaultTranslate()};

void matchThreeBindings(benchmark::State &state)
{
    qint64 keyCode = 14;
    quint64 flags = ShortcutBinding::CommandFlag | 0x10000;
    for (auto _ : state) {
        benchmark::DoNotOptimize(keyCode);
        benchmark::DoNotOptimize(flags);
        int hit = -1;
        for (int i = 0; i < 3 && hit < 0; ++i) {
            if (kBindings[i].matches(keyCode, flags))
                hit = i;
        }
        benchmark::DoNotOptimize(hit);
    }
}
BENCHMARK(matchThreeBindings);

// A whole X key press: keysym to key code (worst case: not in the table), state to flags, then matching.
void mapAndMatchX11Event(benchmark::State &state)
{
    const quint32 keysyms[] = {0x65, 0xffcc, 0x1234};
    const X11KeyTable::ModifierMasks masks;
    std::size_t n = 0;
    for (auto _ : state) {
        const quint32 keysym = keysyms[n++ % std::size(keysyms)];
        const std::optional<qint64> code = X11KeyTable::keyCodeForKeysym(keysym);
        const quint64 flags =
            ShortcutBinding::eventFlags(ShortcutBinding::Modifiers(X11KeyTable::modifiersForState(0x8 | 0x2, masks)));
        bool hit = false;
        if (code) {
            for (const ShortcutBinding &binding : kBindings)
                hit = hit || binding.matches(*code, flags);
        }
        benchmark::DoNotOptimize(hit);
    }
}
BENCHMARK(mapAndMatchX11Event);

void displayString(benchmark::State &state)
{
    const ShortcutBinding binding{49, 15};
    for (auto _ : state)
        benchmark::DoNotOptimize(binding.displayString());
}
BENCHMARK(displayString);

} // namespace

BENCHMARK_MAIN();
