#include "utils/backtrace.h"

#define BOOST_STACKTRACE_USE_BACKTRACE
#include <fmt/format.h>
#include <boost/core/demangle.hpp>
#include <boost/stacktrace.hpp>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace tw {

class CapturedBacktrace {
 public:
  boost::stacktrace::stacktrace frames;
};

namespace {

// -1: no override, else the overriding switch.
std::atomic<int> g_override{-1};

bool switch_from_environment() {
  static const bool enabled = [] {
    const char* value = std::getenv("TARNWHISTLE_BACKTRACE");
    return value != nullptr && std::string_view(value) != "0";
  }();
  return enabled;
}

// One lookup state for the whole process: libbacktrace keeps the debug information it has read
// in it, and a state per thread would read it again on every reporting thread.
backtrace_state* lookup_state() {
  static backtrace_state* const state = backtrace_create_state(
      nullptr, /*threaded=*/1, [](void*, const char*, int) {}, nullptr);
  return state;
}

struct Symbol {
  std::string name;
  std::string file;
  int line = 0;
};

std::string readable_name(const char* raw) {
  std::string name = boost::core::demangle(raw);
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    if (c == '(') {
      out += "$LP$";
    } else if (c == ')') {
      out += "$RP$";
    } else {
      out += c;
    }
  }
  return out;
}

// The symbols of one return address, innermost inlined call first.
std::vector<Symbol> symbols_at(std::uintptr_t address) {
  std::vector<Symbol> symbols;
  backtrace_state* state = lookup_state();
  if (state == nullptr || address == 0) return symbols;
  // A return address points behind its call, which may already belong to the next line.
  const std::uintptr_t pc = address - 1;
  backtrace_pcinfo(
      state, pc,
      [](void* data, std::uintptr_t, const char* file, int line, const char* function) {
        if (function == nullptr) return 0;
        auto& out = *static_cast<std::vector<Symbol>*>(data);
        out.push_back({readable_name(function), file ? file : "", file ? line : 0});
        return 0;
      },
      [](void*, const char*, int) {}, &symbols);
  // Line tables name a function by its short name; the symbol table has the full one of the
  // function the address lies in, the outermost of its inlined calls.
  std::string full_name;
  backtrace_syminfo(
      state, pc,
      [](void* data, std::uintptr_t, const char* name, std::uintptr_t, std::uintptr_t) {
        if (name != nullptr) *static_cast<std::string*>(data) = readable_name(name);
      },
      [](void*, const char*, int) {}, &full_name);
  if (!full_name.empty()) {
    if (symbols.empty()) {
      symbols.push_back({std::move(full_name), "", 0});
    } else {
      symbols.back().name = std::move(full_name);
    }
  }
  return symbols;
}

void append_location(std::string& out, const Symbol& symbol) {
  if (!symbol.file.empty() && symbol.line > 0)
    out += fmt::format("      at {}:{}\n", symbol.file, symbol.line);
}

}  // namespace

bool backtrace_capture_enabled() {
  const int forced = g_override.load(std::memory_order_relaxed);
  if (forced >= 0) return forced == 1;
  return switch_from_environment();
}

ScopedBacktraceCapture::ScopedBacktraceCapture(bool enabled)
    : previous_(g_override.exchange(enabled ? 1 : 0)) {}

ScopedBacktraceCapture::~ScopedBacktraceCapture() {
  g_override.store(previous_);
}

std::shared_ptr<const CapturedBacktrace> capture_backtrace() {
  if (!backtrace_capture_enabled()) return nullptr;
  auto trace = std::make_shared<CapturedBacktrace>();
  trace->frames = boost::stacktrace::stacktrace();
  return trace;
}

std::string print_backtrace(const CapturedBacktrace& trace) {
  std::string out;
  std::size_t index = 0;
  for (const auto& frame : trace.frames) {
    const auto address = reinterpret_cast<std::uintptr_t>(frame.address());
    const std::vector<Symbol> symbols = symbols_at(address);
    out += fmt::format("{:>4}: {:#x} - {}\n", index++, address,
                       symbols.empty() ? std::string("<unknown>") : symbols.front().name);
    for (std::size_t i = 0; i < symbols.size(); ++i) {
      if (i > 0) out += fmt::format("      {}\n", symbols[i].name);
      append_location(out, symbols[i]);
    }
  }
  return out;
}

}  // namespace tw
