// The text of a caught exception, for reports of exceptions that escaped a task: its `what()`, or
// "unknown exception" for anything not derived from std::exception.
//
//   catch (...) { log(exception_text(std::current_exception())); }
#pragma once

#include <exception>
#include <string>

namespace tw {

inline std::string exception_text(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "unknown exception";
  }
}

}  // namespace tw
