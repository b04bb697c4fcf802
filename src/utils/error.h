// tw::Error and tw::Result: how every operation of the program reports failure.
//
// An Error is a chain of context texts, outermost first: the root cause sits at the end, and each
// layer that passes the error up adds its own kebab-case key in front ("kv-store-create-table
// name=jobs"). Errors are values; they never travel as exceptions across module boundaries.
// An error may carry a kind marker so that a caller can recognise a failure by its type whatever
// contexts were added on top. While backtraces are switched on (utils/backtrace.h), an error
// also keeps the call stack of its creation; contexts keep it and copies share it.
//
//   tw::Result<int> parse(std::string_view s);
//   auto r = tw::context(parse(text), "config-read-port");
//   if (!r) log(r.error().debug_text());   // "config-read-port\n\nCaused by:\n    bad digit"
#pragma once

#include <cerrno>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tw {

class CapturedBacktrace;
std::shared_ptr<const CapturedBacktrace> capture_backtrace();

// A marker type for errors that callers must recognise. Compare by address: declare one
// `inline constexpr ErrorKind kSomething{"something"}` per kind, next to the code that raises it.
struct ErrorKind {
  std::string_view name;
};

class Error {
 public:
  explicit Error(std::string message) : backtrace_(capture_backtrace()) {
    chain_.push_back(std::move(message));
  }
  Error(std::string message, const ErrorKind& kind)
      : kind_(&kind), backtrace_(capture_backtrace()) {
    chain_.push_back(std::move(message));
  }

  // An OS error from an errno value, rendered "{message} (os error {errno})".
  static Error os(int errnum);
  // The same for the calling thread's current errno.
  static Error last_os() { return os(errno); }

  // Adds a context text on top of the chain.
  Error& context(std::string text) &;
  Error&& context(std::string text) &&;

  // The outermost text (what the error says at this layer).
  const std::string& message() const { return chain_.front(); }
  // Every text, outermost first, ending with the root cause.
  const std::vector<std::string>& chain() const { return chain_; }
  const std::string& root_cause() const { return chain_.back(); }

  const ErrorKind* kind() const { return kind_; }
  bool is(const ErrorKind& kind) const { return kind_ == &kind; }
  Error&& with_kind(const ErrorKind& kind) && {
    kind_ = &kind;
    return std::move(*this);
  }
  // The errno of an OS error at the root of the chain, or 0.
  int os_errno() const { return os_errno_; }
  // The call stack captured when the error was made; null while capture was off.
  const std::shared_ptr<const CapturedBacktrace>& backtrace() const { return backtrace_; }

  // All texts joined by ": ", outermost first ("a: b: c").
  std::string full_text() const;
  // The outermost text, a blank line, "Caused by:" and the causes, one per line: a single cause
  // indented four blanks, several numbered with the number right-aligned in five columns. A line
  // break inside a cause continues at the cause's indentation.
  std::string debug_text() const;

  friend bool operator==(const Error& a, const Error& b) { return a.chain_ == b.chain_; }

 private:
  std::vector<std::string> chain_;
  const ErrorKind* kind_ = nullptr;
  int os_errno_ = 0;
  std::shared_ptr<const CapturedBacktrace> backtrace_;
};

template <class T = void>
using Result = std::expected<T, Error>;

// Shorthand for a failed result.
inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}
inline std::unexpected<Error> fail(Error error) {
  return std::unexpected<Error>(std::move(error));
}

// Adds `text` as context to a failed result; a value passes through untouched.
template <class T>
Result<T> context(Result<T> result, std::string text) {
  if (!result) result.error().context(std::move(text));
  return result;
}

}  // namespace tw

// Passes a failure up from a function returning tw::Result<...>, or yields the value.
// `auto v = TW_TRY(parse(x));` and `TW_TRY(write(x));` for void results.
#define TW_TRY(...)                                                                 \
  ({                                                                                \
    auto&& tw_try_result_ = (__VA_ARGS__);                                          \
    if (!tw_try_result_) return std::unexpected(std::move(tw_try_result_).error()); \
    std::move(tw_try_result_).value();                                              \
  })

// The same inside a coroutine, as statements: g++ 12 crashes on `co_await` inside a statement
// expression, so these never wrap the awaited call in one.
//
//   TW_CO_ASSIGN_OR_RETURN(auto rows, co_await read_rows(db));
//   TW_CO_ASSIGN_OR_RETURN(rows, co_await read_rows(db), "jobs-read-rows");  // adds a context
//   TW_CO_RETURN_IF_ERROR(co_await write_rows(db, rows));
//   TW_CO_RETURN_IF_ERROR(co_await write_rows(db, rows), "jobs-write-rows");
//
// `lhs` may declare a variable (`auto x`, `const auto& x`) or name an existing one; the awaited
// result must be a tw::Result. Each use takes one statement's place: no braces needed around it,
// but it cannot stand as the unbraced body of an `if`.
#define TW_CO_ASSIGN_OR_RETURN(lhs, ...) \
  TW_CO_ASSIGN_OR_RETURN_IMPL_(TW_CO_CONCAT_(tw_co_result_, __LINE__), lhs, __VA_ARGS__)
#define TW_CO_RETURN_IF_ERROR(...) \
  TW_CO_RETURN_IF_ERROR_IMPL_(TW_CO_CONCAT_(tw_co_result_, __LINE__), __VA_ARGS__)

#define TW_CO_CONCAT_INNER_(a, b) a##b
#define TW_CO_CONCAT_(a, b) TW_CO_CONCAT_INNER_(a, b)
#define TW_CO_ASSIGN_OR_RETURN_IMPL_(tmp, lhs, ...) \
  TW_CO_PICK_(__VA_ARGS__, TW_CO_ASSIGN_CTX_, TW_CO_ASSIGN_PLAIN_, )(tmp, lhs, __VA_ARGS__)
#define TW_CO_RETURN_IF_ERROR_IMPL_(tmp, ...) \
  TW_CO_PICK_(__VA_ARGS__, TW_CO_CHECK_CTX_, TW_CO_CHECK_PLAIN_, )(tmp, __VA_ARGS__)
#define TW_CO_PICK_(a, b, chosen, ...) chosen
#define TW_CO_ASSIGN_PLAIN_(tmp, lhs, expr)                                 \
  auto tmp = (expr);                                                        \
  if (!tmp) co_return std::unexpected<::tw::Error>(std::move(tmp).error()); \
  lhs = std::move(tmp).value()
#define TW_CO_ASSIGN_CTX_(tmp, lhs, expr, text)                                             \
  auto tmp = (expr);                                                                        \
  if (!tmp) co_return std::unexpected<::tw::Error>(std::move(tmp).error().context((text))); \
  lhs = std::move(tmp).value()
#define TW_CO_CHECK_PLAIN_(tmp, expr) \
  if (auto tmp = (expr); !tmp) co_return std::unexpected<::tw::Error>(std::move(tmp).error())
#define TW_CO_CHECK_CTX_(tmp, expr, text) \
  if (auto tmp = (expr); !tmp)            \
  co_return std::unexpected<::tw::Error>(std::move(tmp).error().context((text)))
