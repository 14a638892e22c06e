#pragma once

#include <QHashFunctions>

#include <optional>

// The result panel's tab; the raw values are what callers and settings pass around.
enum class PanelTab : int {
    Grammar = 0,
    Translate = 1,
};

// Nothing for a raw value that names no tab.
constexpr std::optional<PanelTab> panelTabFromRawValue(int rawValue)
{
    switch (rawValue) {
    case int(PanelTab::Grammar):
        return PanelTab::Grammar;
    case int(PanelTab::Translate):
        return PanelTab::Translate;
    }
    return std::nullopt;
}

constexpr int rawValue(PanelTab tab)
{
    return int(tab);
}

inline size_t qHash(PanelTab tab, size_t seed = 0) noexcept
{
    return qHash(int(tab), seed);
}
