#pragma once
// What every command body yields: the JSON text of its value, or one error text. A store or
// key-generation failure is answered with its outermost message only.
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "protocol/json_writer.hpp"
#include "util/result.hpp"

namespace vc {

using Answer = Result<std::string>;

inline Answer answer_null() {
    return std::string("null");
}

template <class T>
Answer answer_value(const T& value) {
    return json::to_json(value);
}

template <class T>
Answer answer_of(Result<T> r) {
    if (!r) return make_error(std::move(r).error().message);
    if constexpr (std::is_void_v<T>) {
        return answer_null();
    } else {
        return answer_value(r.value());
    }
}

}  // namespace vc
