#pragma once
// Early-return helpers for chains of fallible SQLite steps in the store modules.
#include <utility>

// Returns the error of a fallible expression from the enclosing function.
#define VC_STORE_TRY(expr)                                           \
    do {                                                             \
        auto vc_store_try_ = (expr);                                 \
        if (!vc_store_try_) return std::move(vc_store_try_).error(); \
    } while (false)

// Declares `var` from the value of a fallible expression, or returns its error.
#define VC_STORE_TRY_ASSIGN(var, expr)                           \
    auto var##_result_ = (expr);                                 \
    if (!var##_result_) return std::move(var##_result_).error(); \
    auto var = std::move(*var##_result_)
