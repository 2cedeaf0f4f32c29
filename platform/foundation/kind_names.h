#pragma once
// A protocol's kinds named once: rows of {kind, wire name} in the order of the kind's enum, the
// check of that order, and the lookup of a received name.
#include <cstddef>
#include <optional>
#include <string_view>

namespace tv {

template <typename Kind>
struct KindName {
    Kind kind;
    std::string_view name;
};

// True when row i is of kind i, for every row.
template <typename Rows>
constexpr bool oneRowPerKind(const Rows &rows)
{
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (std::size_t(rows[i].kind) != i)
            return false;
    return true;
}

// The kind a received name names, compared exactly; none for a name no row holds.
template <typename Rows>
constexpr auto kindNamed(std::string_view name, const Rows &rows) -> std::optional<decltype(rows[0].kind)>
{
    for (const auto &row : rows)
        if (row.name == name)
            return row.kind;
    return std::nullopt;
}

} // namespace tv
