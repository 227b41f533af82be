#pragma once
// The one early return for functions that answer std::expected: a failed step hands its error
// up unchanged.
#include <expected>
#include <utility>

// Returns the error of `expr` (a std::expected) from the enclosing function.
#define TRY(expr)                                             \
  do {                                                        \
    if (auto try_result_ = (expr); !try_result_) {            \
      return std::unexpected(std::move(try_result_.error())); \
    }                                                         \
  } while (false)

// Moves the value of `expr` (a std::expected) into `target`, or returns its error.
#define TRY_ASSIGN(target, expr)                                              \
  do {                                                                        \
    auto try_result_ = (expr);                                                \
    if (!try_result_) return std::unexpected(std::move(try_result_.error())); \
    target = std::move(*try_result_);                                         \
  } while (false)
