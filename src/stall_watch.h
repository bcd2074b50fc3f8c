// The watch on a download that has stalled: a server that accepts the
// connection and then never answers holds wget, which retries without
// limit, for ever.

#ifndef LISTGET_STALL_WATCH_H_
#define LISTGET_STALL_WATCH_H_

#include <sys/types.h>

#include <chrono>
#include <ctime>

/// Whether no byte has arrived in the destination file for longer than
/// kBound. wget ends a try that receives nothing after its read timeout
/// (900 s unless its startup file says otherwise), then tries again
/// after at most 10 s, on a connection that the system gives up on
/// after about 2 minutes: a try that gets any answer brings a byte within
/// about 17 minutes. A file that has stood still for 20 minutes is a
/// server that will not answer; ending wget then, as a Ctrl-C at the
/// terminal would, lets the run go on, and the next run try again.
class StallWatch {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::minutes kBound{20};

  /// Starts watching at `start`, when wget starts.
  explicit StallWatch(Clock::time_point start) : since_(start) {}

  /// Notes what the file holds at `now`: its size and modification time
  /// (a file that isn't there counts as size 0). True once the file has
  /// stood still for longer than kBound.
  bool stalled(Clock::time_point now, off_t size, const timespec& modified);

 private:
  Clock::time_point since_;  // when the file last changed, or wget started
  off_t size_ = -1;          // what it held then; -1 before the first look
  timespec modified_ = {};
};

#endif  // LISTGET_STALL_WATCH_H_
