#pragma once
// Readers of IPC arguments. The desktop shell hands every request's arguments over as an
// already-parsed JSON object; each argument is read by the reader of its kind, and a failure
// becomes "invalid args `{key}` for command `{command}`: {message}".
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "protocol/records.hpp"
#include "protocol/settings.hpp"
#include "protocol/time.hpp"
#include "secrets/secret_string.hpp"
#include "util/result.hpp"

namespace vc::args {

using Json = nlohmann::json;

// A request's JSON text as nlohmann::json::parse(text, nullptr, false) reads it (discarded
// when it is no JSON; a key given twice keeps its last value), except that an integer too
// large for 64 bits stays an integer: describe() shows its digits and every integer reader
// answers it out of range, where the parser alone would make it a floating point number.
Json parse_request(std::string_view text);

// What a tree builder keeps for a number literal the parser could only read as floating point:
// the digits, marked, when it is an integer too large for 64 bits (so every integer reader
// answers it out of range); nothing when it is a real floating point literal.
std::optional<Json::binary_t> wide_integer_digits(std::string_view text);

// The {found} part of a message: "null", "boolean `true`", "integer `5`",
// "floating point `22.5`", "string \"x\"", "sequence", "map".
std::string describe(const Json& v);
std::string invalid_type(const Json& v, std::string_view what);
std::string invalid_value(const Json& v, std::string_view what);

// One reader per kind; on failure the error message is the bare reader message.
Result<void> read_into(const Json& v, std::string& out);
// A password or passphrase: read straight into wiping memory, never into a plain string.
Result<void> read_into(const Json& v, SecretString& out);
Result<void> read_into(const Json& v, bool& out);
Result<void> read_into(const Json& v, std::uint16_t& out);
Result<void> read_into(const Json& v, std::uint32_t& out);
Result<void> read_into(const Json& v, std::uint64_t& out);
Result<void> read_into(const Json& v, std::int32_t& out);
Result<void> read_into(const Json& v, std::int64_t& out);
Result<void> read_into(const Json& v, Timestamp& out);
Result<void> read_into(const Json& v, AuthType& out);
Result<void> read_into(const Json& v, ServerConfig& out);
Result<void> read_into(const Json& v, AppSettings& out);

// null is absent; anything else is read as a T.
template <class T>
Result<void> read_into(const Json& v, std::optional<T>& out) {
    if (v.is_null()) {
        out.reset();
        return {};
    }
    T value{};
    if (auto r = read_into(v, value); !r) return r;
    out = std::move(value);
    return {};
}

std::string wrap_error(std::string_view command, std::string_view key, std::string_view message);
// The value under `key`, or nullptr when `args` has no such key (or is no object).
const Json* find_arg(const Json& args, std::string_view key);

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

// Reads argument `key` of `command`. An optional argument that is missing or null is absent.
template <class T>
Result<T> from_command(std::string_view command, std::string_view key, const Json& args) {
    T out{};
    const Json* v = find_arg(args, key);
    if (v == nullptr) {
        if constexpr (is_optional<T>::value) {
            return out;
        } else {
            std::string missing = "command ";
            missing.append(command).append(" missing required key ").append(key);
            return make_error(wrap_error(command, key, missing));
        }
    }
    if (auto r = read_into(*v, out); !r)
        return make_error(wrap_error(command, key, r.error().message));
    return out;
}

}  // namespace vc::args
