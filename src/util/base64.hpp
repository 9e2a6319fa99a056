#pragma once
// Strict Base64 (RFC 4648, standard alphabet) for payloads that must arrive exactly as sent:
// canonical padding required, no white space or other characters, and no stray bits in the
// last symbol. Each refusal names what is wrong and where, in one short sentence.
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace vc::base64 {

// The decoded bytes, or one of the reasons
//   "Invalid symbol {byte}, offset {index}."       a character outside the alphabet, or "="
//                                                  where no padding may stand
//   "Invalid input length: {n}"                    one lone symbol after the last group of four
//   "Invalid last symbol {byte}, offset {index}."  the last symbol carries non-zero spare bits
//   "Invalid padding"                              "=" missing or in the wrong number
// ({byte} is the character's decimal byte value, {index} its zero-based position).
Result<std::string> decode_strict(std::string_view text);

// `bytes` in the standard alphabet with padding, on one line.
std::string encode(std::string_view bytes);

}  // namespace vc::base64
