#include "stall_watch.h"

bool StallWatch::stalled(Clock::time_point now, off_t size,
                         const timespec& modified) {
  if (size != size_ || modified.tv_sec != modified_.tv_sec ||
      modified.tv_nsec != modified_.tv_nsec) {
    // The first look sets what the file holds as wget starts; a byte
    // that arrived since moves the watch on.
    if (size_ >= 0) since_ = now;
    size_ = size;
    modified_ = modified;
    return false;
  }
  return now - since_ > kBound;
}
