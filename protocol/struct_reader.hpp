#pragma once
// Reading a record from a JSON value in its object form (keys in any order, unknown keys
// skipped) or its array form (one element per field in declaration order).
#include <array>
#include <bitset>
#include <string>
#include <string_view>

#include "protocol/args.hpp"

namespace vc::args {

template <class R>
struct Field {
    std::string_view name;
    bool optional;
    Result<void> (*read)(const Json&, R&);
};

// Builds the field table entry of member `M` of record `R`.
template <class R, auto M>
constexpr Field<R> field(std::string_view name) {
    using T = std::remove_reference_t<decltype(std::declval<R&>().*M)>;
    return Field<R>{name, is_optional<T>::value,
                    [](const Json& v, R& r) -> Result<void> { return read_into(v, r.*M); }};
}

inline Result<void> fail(std::string message) {
    return make_error(std::move(message));
}

template <class R, std::size_t N>
int field_index(const std::array<Field<R>, N>& fields, std::string_view key) {
    for (std::size_t i = 0; i < N; ++i) {
        if (fields[i].name == key) return static_cast<int>(i);
    }
    return -1;
}

// The first non-optional field not in `seen`, as "missing field `{name}`"; empty when none.
template <class R, std::size_t N>
std::string missing_field(const std::array<Field<R>, N>& fields, const std::bitset<N>& seen) {
    for (std::size_t i = 0; i < N; ++i) {
        if (!seen[i] && !fields[i].optional) {
            return "missing field `" + std::string(fields[i].name) + "`";
        }
    }
    return {};
}

template <class R, std::size_t N>
std::string length_expectation(std::string_view record) {
    return "struct " + std::string(record) + " with " + std::to_string(N) + " elements";
}

template <class R, std::size_t N>
Result<void> read_struct(const Json& v, R& out, std::string_view record,
                         const std::array<Field<R>, N>& fields) {
    if (v.is_object()) {
        std::bitset<N> seen;
        // Keys are visited in ascending byte order, so the first faulty key in that order wins.
        for (const auto& [key, value] : v.items()) {
            const int i = field_index(fields, key);
            if (i < 0) continue;
            if (seen[static_cast<std::size_t>(i)]) {
                return fail("duplicate field `" +
                            std::string(fields[static_cast<std::size_t>(i)].name) + "`");
            }
            seen.set(static_cast<std::size_t>(i));
            if (auto r = fields[static_cast<std::size_t>(i)].read(value, out); !r) return r;
        }
        if (std::string m = missing_field(fields, seen); !m.empty()) return fail(std::move(m));
        return {};
    }
    if (v.is_array()) {
        const std::size_t n = v.size();
        for (std::size_t i = 0; i < N; ++i) {
            if (i >= n) {
                return fail("invalid length " + std::to_string(n) + ", expected " +
                            length_expectation<R, N>(record));
            }
            if (auto r = fields[i].read(v[i], out); !r) return r;
        }
        if (n > N) {
            return fail("invalid length " + std::to_string(n) +
                        ", expected fewer elements in array");
        }
        return {};
    }
    return fail(invalid_type(v, "struct " + std::string(record)));
}

}  // namespace vc::args
