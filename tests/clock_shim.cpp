// Preloaded into listget by the tests (LD_PRELOAD) to make its clock run
// faster: CLOCK_SHIM_SPEED=N makes CLOCK_MONOTONIC, which
// std::chrono::steady_clock reads, pass N seconds for each real one from
// the first look on, so that a watch over minutes can be seen in seconds.
// Sleeps and time-outs stay real. The shim takes itself out of
// LD_PRELOAD as it is loaded, so that the programs listget starts (wget)
// keep the real clock.

#include <dlfcn.h>
#include <time.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using ClockGettime = int (*)(clockid_t, timespec*);

ClockGettime real_clock_gettime() {
  static const auto real =
      reinterpret_cast<ClockGettime>(dlsym(RTLD_NEXT, "clock_gettime"));
  return real;
}

int64_t nanoseconds(const timespec& at) {
  return static_cast<int64_t>(at.tv_sec) * 1000000000 + at.tv_nsec;
}

// Drops every LD_PRELOAD entry that names this shim.
__attribute__((constructor)) void leave_children_alone() {
  const char* preload = std::getenv("LD_PRELOAD");
  if (preload == nullptr) return;
  std::string kept;
  std::string entries = preload;
  size_t from = 0;
  while (from <= entries.size()) {
    size_t end = entries.find_first_of(": ", from);
    if (end == std::string::npos) end = entries.size();
    const std::string entry = entries.substr(from, end - from);
    if (!entry.empty() && entry.find("clock_shim") == std::string::npos) {
      if (!kept.empty()) kept.push_back(':');
      kept.append(entry);
    }
    from = end + 1;
  }
  if (kept.empty()) {
    unsetenv("LD_PRELOAD");
  } else {
    setenv("LD_PRELOAD", kept.c_str(), 1);
  }
}

}  // namespace

// The replacement takes the C library's own declaration, whose parameter
// names are the library's business.
// NOLINTBEGIN(readability-inconsistent-declaration-parameter-name)
extern "C" int clock_gettime(clockid_t clock, timespec* at) {
  const int result = real_clock_gettime()(clock, at);
  const char* speed_text = std::getenv("CLOCK_SHIM_SPEED");
  if (result != 0 || clock != CLOCK_MONOTONIC || speed_text == nullptr) {
    return result;
  }
  static const int64_t start = nanoseconds(*at);
  const int64_t speed = std::strtoll(speed_text, nullptr, 10);
  const int64_t now = start + (nanoseconds(*at) - start) * speed;
  at->tv_sec = static_cast<time_t>(now / 1000000000);
  at->tv_nsec = static_cast<long>(now % 1000000000);
  return result;
}
// NOLINTEND(readability-inconsistent-declaration-parameter-name)
