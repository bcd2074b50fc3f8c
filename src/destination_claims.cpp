#include "destination_claims.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <iterator>
#include <string>

#include "naming.h"
#include "text.h"
#include "unique_fd.h"

namespace {

uint64_t rotate(uint64_t value, int bits) {
  return (value << bits) | (value >> (64 - bits));
}

// SipHash-2-4 of `size` bytes at `data` under `key`.
uint64_t siphash(const uint64_t key[2], const void* data, size_t size) {
  uint64_t v0 = 0x736f6d6570736575ULL ^ key[0];
  uint64_t v1 = 0x646f72616e646f6dULL ^ key[1];
  uint64_t v2 = 0x6c7967656e657261ULL ^ key[0];
  uint64_t v3 = 0x7465646279746573ULL ^ key[1];
  const auto round = [&] {
    v0 += v1;
    v1 = rotate(v1, 13) ^ v0;
    v0 = rotate(v0, 32);
    v2 += v3;
    v3 = rotate(v3, 16) ^ v2;
    v0 += v3;
    v3 = rotate(v3, 21) ^ v0;
    v2 += v1;
    v1 = rotate(v1, 17) ^ v2;
    v2 = rotate(v2, 32);
  };
  const auto* bytes = static_cast<const unsigned char*>(data);
  const size_t whole = size - size % 8;
  for (size_t at = 0; at < whole; at += 8) {
    uint64_t word = 0;
    for (int i = 7; i >= 0; --i) word = (word << 8) | bytes[at + i];
    v3 ^= word;
    round();
    round();
    v0 ^= word;
  }
  uint64_t last = static_cast<uint64_t>(size) << 56;
  for (size_t i = size % 8; i > 0; --i) {
    last |= static_cast<uint64_t>(bytes[whole + i - 1]) << (8 * (i - 1));
  }
  v3 ^= last;
  round();
  round();
  v0 ^= last;
  v2 ^= 0xff;
  for (int i = 0; i < 4; ++i) round();
  return v0 ^ v1 ^ v2 ^ v3;
}

}  // namespace

int identify(int fd, FileId& id, mode_t* type) {
  // The birth time too, where the file system keeps one: an inode number
  // that a removed file had may come back for a new file, and must not
  // make it look like the old one.
  struct statx info;
  if (statx(fd, "", AT_EMPTY_PATH, STATX_TYPE | STATX_INO | STATX_BTIME,
            &info) != 0) {
    return errno;
  }
  if (type != nullptr) *type = info.stx_mode & S_IFMT;
  id.device = makedev(info.stx_dev_major, info.stx_dev_minor);
  id.inode = info.stx_ino;
  const bool born = (info.stx_mask & STATX_BTIME) != 0;
  id.born = born ? info.stx_btime.tv_sec : 0;
  id.born_ns = born ? info.stx_btime.tv_nsec : 0;
  return 0;
}

namespace {

// A character that full case folding changes, and what it becomes.
struct CaseFold {
  char32_t from;
  char32_t to[3];  // one to three characters; 0 past the last
};

constexpr CaseFold kCaseFolds[] = {
#include "case_folding.inc"
};

// The folding of `c`, or null when it folds to itself.
const CaseFold* case_fold_of(char32_t c) {
  const CaseFold* const end = std::end(kCaseFolds);
  const CaseFold* found = std::lower_bound(
      std::begin(kCaseFolds), end, c,
      [](const CaseFold& fold, char32_t wanted) { return fold.from < wanted; });
  return found != end && found->from == c ? found : nullptr;
}

// `name` with its ASCII letters in lower case.
std::string fold_ascii(std::string_view name) {
  std::string folded(name);
  for (char& c : folded) {
    // cppcheck-suppress useStlAlgorithm
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return folded;
}

// Decodes the value at p (p < end, the end of a name's part between
// slashes) as exfat-fuse's UTF-8 decoder (libexfat's utf8_to_wchar) does:
// a first byte of a form of 1 to 6 bytes (0xxxxxxx, 110xxxxx, 1110xxxx,
// 11110xxx, 111110xx, 1111110x) and as many bytes more, each giving its
// low 6 bits, whether or not the form is the shortest ("\xe0\x90\xb4" is
// the U+0434 of "\xd0\xb4") or a surrogate. The bytes after the first may
// be any: exfat-fuse 1.3.0 (Debian 11) takes them all, so that
// "\xd0\xd0" is U+0410 there; later versions refuse a name where one is
// not 10xxxxxx, and such a name names no file there. Returns the length,
// or 0 where the first byte starts no form or the part ends too soon: no
// version takes that name.
size_t decode_lenient(const unsigned char* p, const unsigned char* end,
                      char32_t& value) {
  size_t length = 0;
  if (*p < 0x80) {
    length = 1;
  } else if ((*p & 0xE0) == 0xC0) {
    length = 2;
  } else if ((*p & 0xF0) == 0xE0) {
    length = 3;
  } else if ((*p & 0xF8) == 0xF0) {
    length = 4;
  } else if ((*p & 0xFC) == 0xF8) {
    length = 5;
  } else if ((*p & 0xFE) == 0xFC) {
    length = 6;
  } else {
    return 0;
  }
  if (static_cast<size_t>(end - p) < length) return 0;
  value = length == 1 ? *p : *p & (0x7Fu >> length);
  for (size_t i = 1; i < length; ++i) value = (value << 6) | (p[i] & 0x3F);
  return length;
}

// Appends to `folded` the full case folding of `c`.
void append_folded(std::string& folded, char32_t c) {
  const CaseFold* fold = case_fold_of(c);
  if (fold == nullptr) {
    append_utf8(folded, c);
    return;
  }
  for (const char32_t to : fold->to) {
    if (to == 0) break;
    append_utf8(folded, to);
  }
}

// Takes in the UTF-16 units of one part of a name, as exfat-fuse stores
// them, and appends them to `folded` as characters, folded: a high
// surrogate followed by a low one is the character that the pair stands
// for, whichever bytes they came from; a surrogate on its own stays.
class FoldedUnits {
 public:
  explicit FoldedUnits(std::string& folded) : folded_(folded) {}

  // Takes in the units that exfat-fuse stores for `value`: one for a
  // value up to 0xFFFF, else a surrogate pair of the value less 0x10000,
  // of which only the low 20 bits count (so that values past U+10FFFF,
  // from forms of 4 to 6 bytes, stand for characters of the supplementary
  // planes).
  void take(char32_t value) {
    if (value <= 0xFFFF) {
      take_unit(value);
      return;
    }
    value -= 0x10000;
    take_unit(0xD800 | ((value >> 10) & 0x3FF));
    take_unit(0xDC00 | (value & 0x3FF));
  }

  // Ends the part: a high surrogate still held stays on its own.
  void end() {
    if (high_ != 0) append_folded(folded_, high_);
    high_ = 0;
  }

 private:
  void take_unit(char32_t unit) {
    const bool low = (unit & 0xFC00) == 0xDC00;
    if (high_ != 0 && low) {
      append_folded(folded_,
                    0x10000 + (((high_ & 0x3FF) << 10) | (unit & 0x3FF)));
      high_ = 0;
      return;
    }
    end();
    if ((unit & 0xFC00) == 0xD800) {
      high_ = unit;
    } else {
      append_folded(folded_, unit);
    }
  }

  std::string& folded_;
  char32_t high_ = 0;  // a high surrogate waiting for its low one, or 0
};

}  // namespace

std::string fold_name(std::string_view name) {
  const auto* const bytes = reinterpret_cast<const unsigned char*>(name.data());
  const unsigned char* const end = bytes + name.size();
  std::string folded;
  folded.reserve(name.size());
  FoldedUnits units(folded);
  // Part by part, as exfat-fuse looks a path up: a slash is never part of
  // a character.
  for (const unsigned char* p = bytes; p < end;) {
    if (*p == '/') {
      units.end();
      folded.push_back('/');
      ++p;
      continue;
    }
    const auto* slash = static_cast<const unsigned char*>(
        std::memchr(p, '/', static_cast<size_t>(end - p)));
    const unsigned char* const part_end = slash != nullptr ? slash : end;
    char32_t value = 0;
    const size_t length = decode_lenient(p, part_end, value);
    if (length == 0) return fold_ascii(name);  // no UTF-8 even so
    if (value == 0 && length > 1) {
      // A NUL written overlong ends the part's name there: exfat-fuse
      // stops reading it, so "x\xc0\x80yz" names the file "x".
      p = part_end;
      continue;
    }
    units.take(value);
    p += length;
  }
  units.end();
  return folded;
}

uint64_t siphash_2_4(const uint64_t key[2], std::string_view data) {
  return siphash(key, data.data(), data.size());
}

Destinations::Destinations() : key_{0, 0} {
  // A key that no one can know beforehand. getrandom(2) does not fail
  // for 16 bytes once the system has started; should it, the clock and
  // the process id still make a key that no list was made for.
  if (getrandom(key_, sizeof key_, 0) != static_cast<ssize_t>(sizeof key_)) {
    key_[0] = static_cast<uint64_t>(
        std::chrono::steady_clock::now().time_since_epoch().count());
    key_[1] = static_cast<uint64_t>(getpid()) ^ rotate(key_[0], 29);
  }
}

uint64_t Destinations::hash(const void* data, size_t size) const {
  return siphash(key_, data, size);
}

uint64_t Destinations::name_key(std::string_view downname) const {
  if (!fold_case_) return hash(downname.data(), downname.size());
  const std::string folded = fold_name(downname);
  return hash(folded.data(), folded.size());
}

uint64_t Destinations::url_key(std::string_view url) const {
  // A URL is itself less its password: a changed password is the same
  // URL, another user name another URL, as in the record a file keeps.
  if (!holds_password(url)) return hash(url.data(), url.size());
  const std::string identity = without_password(url);
  return hash(identity.data(), identity.size());
}

uint64_t Destinations::file_key(const FileId& file) const {
  const uint64_t parts[4] = {static_cast<uint64_t>(file.device),
                             static_cast<uint64_t>(file.inode),
                             static_cast<uint64_t>(file.born), file.born_ns};
  return hash(parts, sizeof parts);
}

const Destinations::Claim* Destinations::find(const Index& index, Key key,
                                              uint64_t wanted) const {
  if (index.slots.empty()) return nullptr;
  const size_t mask = index.slots.size() - 1;
  for (size_t at = wanted & mask;; at = (at + 1) & mask) {
    const uint32_t number = index.slots[at];
    if (number == 0) return nullptr;
    const Claim& held = claims_[number - 1];
    if (key_of(held, key) == wanted) return &held;
  }
}

void Destinations::insert(Index& index, Key key, uint32_t number) {
  // At most three quarters full, so that a look-up ends soon.
  if ((index.used + 1) * 4 > index.slots.size() * 3) {
    std::vector<uint32_t> old(std::max<size_t>(16, index.slots.size() * 2));
    old.swap(index.slots);
    index.used = 0;
    for (const uint32_t moved : old) {
      if (moved != 0) insert(index, key, moved);
    }
  }
  const size_t mask = index.slots.size() - 1;
  size_t at = key_of(claims_[number - 1], key) & mask;
  while (index.slots[at] != 0) at = (at + 1) & mask;
  index.slots[at] = number;
  ++index.used;
}

void Destinations::claim_list_name(const std::string& list_path,
                                   const std::string& save_path) {
  const size_t slash = list_path.rfind('/');
  std::string folder = ".";
  if (slash != std::string::npos) {
    folder = slash == 0 ? "/" : list_path.substr(0, slash);
  }
  struct stat list_folder;
  struct stat destination;
  if (stat(folder.c_str(), &list_folder) != 0 ||
      stat(save_path.c_str(), &destination) != 0 ||
      list_folder.st_dev != destination.st_dev ||
      list_folder.st_ino != destination.st_ino) {
    return;
  }
  // As destination_path makes a destination's name.
  list_name_ = save_path + "/" +
               list_path.substr(slash == std::string::npos ? 0 : slash + 1);
  has_list_name_ = true;
}

bool Destinations::is_list_name(std::string_view downname) const {
  if (!has_list_name_) return false;
  if (!fold_case_) return downname == list_name_;
  return fold_name(downname) == fold_name(list_name_);
}

uint64_t Destinations::name_taken(std::string_view downname,
                                  std::string_view url) const {
  if (downname.empty() || downname.back() == '/') return 0;
  const Claim* found = find(by_name_, Key::name, name_key(downname));
  if (found == nullptr || found->url == url_key(url)) return 0;
  return found->line;
}

uint64_t Destinations::file_taken(const FileId& file,
                                  std::string_view url) const {
  const Claim* found = find(by_file_, Key::file, file_key(file));
  if (found == nullptr || found->url == url_key(url)) return 0;
  return found->line;
}

void Destinations::claim(std::string_view downname, const FileId* file,
                         std::string_view url, uint64_t line) {
  const bool named = !downname.empty() && downname.back() != '/';
  const uint64_t name = named ? name_key(downname) : 0;
  const uint64_t file_hash = file != nullptr ? file_key(*file) : 0;
  const bool new_name = named && find(by_name_, Key::name, name) == nullptr;
  const bool new_file =
      file != nullptr && find(by_file_, Key::file, file_hash) == nullptr;
  // Claim numbers are 32 bits wide; past four thousand million claims,
  // later ones are not kept.
  if ((!new_name && !new_file) || claims_.size() >= UINT32_MAX - 1) return;
  claims_.push_back(Claim{name, file_hash, url_key(url), line});
  const auto number = static_cast<uint32_t>(claims_.size());
  if (new_name) insert(by_name_, Key::name, number);
  if (new_file) insert(by_file_, Key::file, number);
}

namespace {

// For as long as it lives: SIGINT, SIGQUIT, SIGTERM and SIGHUP blocked;
// then the signal mask that was there before, under which one of them
// that came meanwhile takes effect.
class HeldStops {
 public:
  HeldStops() {
    sigset_t stops;
    sigemptyset(&stops);
    for (const int stop : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) {
      sigaddset(&stops, stop);
    }
    sigprocmask(SIG_BLOCK, &stops, &old_mask_);
  }
  ~HeldStops() { sigprocmask(SIG_SETMASK, &old_mask_, nullptr); }
  HeldStops(const HeldStops&) = delete;
  HeldStops& operator=(const HeldStops&) = delete;

 private:
  sigset_t old_mask_{};
};

}  // namespace

bool folds_case(const std::string& folder) {
  uint64_t random[2] = {0, 0};
  if (getrandom(random, sizeof random, GRND_NONBLOCK) < 0) {
    random[0] = static_cast<uint64_t>(
        std::chrono::steady_clock::now().time_since_epoch().count());
  }
  // Letters in lower case, that no other file has.
  std::string name = ".listget-case-" + std::to_string(getpid()) + "-";
  for (const uint64_t part : random) {
    for (int shift = 0; shift < 64; shift += 4) {
      name.push_back(static_cast<char>('a' + ((part >> shift) & 0xF)));
    }
  }
  std::string upper = name;
  for (char& c : upper) {
    // cppcheck-suppress useStlAlgorithm
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  const UniqueFd at(open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!at.valid()) return false;
  // The stop signals are held from before the file is made until it is
  // gone, so that a Ctrl-C meanwhile leaves no file of listget's in the
  // user's folder: one that came takes effect once the mask is back.
  const HeldStops held;
  bool folds = false;
  {
    const UniqueFd made(openat(at.get(), name.c_str(),
                               O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!made.valid()) return false;
    struct stat info;
    folds = fstatat(at.get(), upper.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
    unlinkat(at.get(), name.c_str(), 0);
  }
  return folds;
}
