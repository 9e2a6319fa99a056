#pragma once
// Reading what a page sends (the window's messages, the loopback bridge's request bodies):
// JSON with a nesting limit enforced while parsing, so a hostile or broken page can neither
// exhaust the stack nor make the parser build a huge tree before it fails.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vc::shell {

// Containers nested deeper than this (the message object itself counts as one) are refused.
inline constexpr std::size_t kMaxRequestNesting = 128;

struct ParsedRequest {
    nlohmann::json value;  // discarded when `error` is set
    std::string error;     // empty on success; otherwise the text the page is answered with
};

// Parses `text`. A `\u` escape of a lone UTF-16 surrogate (what JSON.stringify writes for half
// of a cut emoji) stands for U+FFFD instead of failing the whole message.
ParsedRequest parse_request_json(std::string_view text);

// The unsigned integer under the key "id" of the top-level object of a message that did not
// parse, so that its sender can still be answered; absent when there is none. Reads only up
// to that key and keeps no state per nesting level.
std::optional<std::uint64_t> find_request_id(std::string_view text);

}  // namespace vc::shell
