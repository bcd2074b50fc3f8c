// Which URL owns which file: within one run, a destination file holds the
// bytes of one URL only.
//
// What counts as one file. wget, asked to resume a file that another URL
// wrote, appends to it or takes it for complete, so a second URL must
// never reach a file that a first one claimed. Two destinations are one
// file when
//   - their names are equal: everywhere, as strings;
//   - their names are equal once folded (fold_name), in a folder that
//     folds case (folds_case): this covers file systems that give each
//     spelling of a name a file identity of its own, as exFAT through
//     FUSE does;
//   - they open one file (FileId: device, inode and birth time): hard
//     links, symbolic links, and every file system that the kernel gives
//     one inode per file, which takes in ext4 casefold folders (with
//     their Unicode normalisation), the kernel's exFAT and vfat, and NFS.
// The list file itself is a file that no entry may write.
//
// What it costs. Per entry, one SipHash of the destination's name (and,
// in a folder that folds case, one folded copy of it) and one look-up;
// per file opened for the lock, one more hash and look-up. A claim keeps
// 32 bytes and two 4-byte index slots, however long its name and URL.

#ifndef LISTGET_DESTINATION_CLAIMS_H_
#define LISTGET_DESTINATION_CLAIMS_H_

#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

/// A file's identity, as statx(2) gives it: two names with one identity
/// are one file. The birth time, where the file system keeps one (0
/// where not), tells a new file from a removed one whose inode number it
/// got (ext4 gives a freed inode number to the next new file, most often
/// at once). Where the file system keeps no birth time (ext4 with 128-byte
/// inodes) or a coarse one (FAT's is 10 ms or 2 s), a new file that gets a
/// claimed file's inode number within that time is taken for the claimed
/// file: its entry, if of another URL, is refused as taken, and says so.
/// That is a refusal, never two URLs in one file.
struct FileId {
  dev_t device = 0;
  ino_t inode = 0;
  int64_t born = 0;
  uint32_t born_ns = 0;
};

/// The identity of the file open at `fd` into `id`, and its type (the
/// S_IFMT bits of its mode) into `type` when that is given. Returns 0, or
/// the errno value of statx(2).
int identify(int fd, FileId& id, mode_t* type = nullptr);

/// Whether `a` and `b` are one file.
inline bool same_file(const FileId& a, const FileId& b) {
  return a.device == b.device && a.inode == b.inode && a.born == b.born &&
         a.born_ns == b.born_ns;
}

/// SipHash-2-4 of `data` under the 128-bit `key` (two little-endian
/// halves).
uint64_t siphash_2_4(const uint64_t key[2], std::string_view data);

/// `name` as a folder that folds case compares it: each character
/// replaced by its full Unicode case folding (CaseFolding.txt,
/// status C and F), so that "É" and "é", "Σ", "σ" and "ς", "Ａ" and "ａ",
/// "SS" and "ß" are one. That folds at least as much as exFAT, FAT, SMB
/// and ext4 casefold fold letters; folding more only makes a distinct
/// name count as taken, which is said, where folding less would let two
/// URLs write one file.
///
/// The bytes are read as exFAT through FUSE reads them, whatever the
/// locale (and a list read in Latin-1 may hold any bytes): as UTF-8,
/// leniently (forms of up to 6 bytes, overlong forms, and, as exfat-fuse
/// 1.3.0 takes them, any bytes after a first byte), each value becoming
/// the UTF-16 units stored for it (a value past U+10FFFF one of the
/// supplementary planes), and a surrogate pair read back as its character,
/// whatever bytes its halves came from (CESU-8 too). So the "A" of 5 bytes
/// in "x\xf8\x80\x80\x81\x81" makes "xa", and "x\xed\xa0\x81\xed\xb0\x80"
/// makes "x\U00010428". A NUL written overlong ends the name of its part of
/// the path, as it does for exfat-fuse. A name with a part that makes
/// nothing even so (a byte that starts no form, a form cut short) is
/// folded in its ASCII letters only.
std::string fold_name(std::string_view name);

/// Whether names in `folder` that differ only in the case of their
/// letters name one file there, as on vfat, exFAT, SMB shares and ext4
/// casefold folders. Found out by making a file of a name that nothing
/// else has, looking up that name in upper case, and removing the file
/// again. SIGINT, SIGQUIT, SIGTERM and SIGHUP are blocked while that file
/// is there, and one that came meanwhile takes effect once it is gone.
/// False when no file can be made there.
bool folds_case(const std::string& folder);

/// The destinations of one run, each claimed for the URL of the first
/// entry that reached it, and the list file, which no entry may write. A
/// destination is known by its name (folded where the folder folds case)
/// and by the file it opens.
///
/// Names, files and URLs are kept as SipHash-2-4 values under a key drawn
/// afresh for each run, so that no crafted list can make two URLs or two
/// names look alike.
class Destinations {
 public:
  Destinations();
  Destinations(const Destinations&) = delete;
  Destinations& operator=(const Destinations&) = delete;

  /// Compares names folded (fold_name) from now on: for a folder that
  /// folds case.
  void fold_case() { fold_case_ = true; }

  /// Notes the list file, which no entry's wget may write.
  void claim_list(const FileId& list) {
    list_ = list;
    has_list_ = true;
  }
  /// Whether `file` is the list file.
  bool is_list(const FileId& file) const {
    return has_list_ && same_file(file, list_);
  }

  /// Notes the list's name in the destination folder too, where that
  /// folder, `save_path`, is the one that holds the list, `list_path`:
  /// the same folder by its identity, whatever the paths say (a list named
  /// ".txt" has its own folder, and "lt/.txt" gives destinations such as
  /// "lt//.TXT"; a folder may be a link back to the list's). A destination
  /// of that name, folded where the folder folds case, is then the list,
  /// whatever file it opens: exFAT through FUSE gives the list's name in
  /// other case an inode of its own.
  void claim_list_name(const std::string& list_path,
                       const std::string& save_path);
  /// Whether `downname` is the list's name in the destination folder.
  bool is_list_name(std::string_view downname) const;

  /// The line that claimed `downname` for a URL other than `url`, or 0.
  /// Here and below, URLs are compared as the record a file keeps
  /// compares them: less their password (without_password).
  /// A destination without a file name (the URL ends in "/") is never
  /// held back.
  uint64_t name_taken(std::string_view downname, std::string_view url) const;

  /// The line that claimed the file `file` for a URL other than `url`,
  /// or 0.
  uint64_t file_taken(const FileId& file, std::string_view url) const;

  /// Claims `downname`, and the file `file` unless it is null (no file
  /// was opened, or none stays there), for `url`, whose entry is on
  /// `line`. The first claim of a name or a file keeps it.
  void claim(std::string_view downname, const FileId* file,
             std::string_view url, uint64_t line);

 private:
  struct Claim {
    uint64_t name;
    uint64_t file;
    uint64_t url;
    uint64_t line;
  };
  // Which of a claim's keys an index is by.
  enum class Key { name, file };
  static uint64_t key_of(const Claim& claim, Key key) {
    return key == Key::name ? claim.name : claim.file;
  }
  // Open addressing over claim numbers (plus 1; 0 is a free slot), for
  // one of a claim's keys.
  struct Index {
    std::vector<uint32_t> slots;
    size_t used = 0;
  };
  uint64_t hash(const void* data, size_t size) const;
  uint64_t name_key(std::string_view downname) const;
  uint64_t url_key(std::string_view url) const;
  uint64_t file_key(const FileId& file) const;
  const Claim* find(const Index& index, Key key, uint64_t wanted) const;
  void insert(Index& index, Key key, uint32_t number);

  uint64_t key_[2];
  bool fold_case_ = false;
  bool has_list_ = false;
  FileId list_;
  bool has_list_name_ = false;
  std::string list_name_;     // as a destination: FOLDER/NAME
  std::deque<Claim> claims_;  // grows without moving what it holds
  Index by_name_;
  Index by_file_;
};

#endif  // LISTGET_DESTINATION_CLAIMS_H_
