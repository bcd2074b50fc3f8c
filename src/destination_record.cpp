#include "destination_record.h"

#include <openssl/evp.h>
#include <sys/xattr.h>

#include <cerrno>
#include <string>

#include "naming.h"

namespace {

// The SHA-256 of `data` in lower-case hex, from OpenSSL's libcrypto.
std::string sha256_hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(data.data(), data.size(), digest, &size, EVP_sha256(),
                 nullptr) != 1) {
    // Only an allocation that fails gets here. A record that holds the
    // head alone still tells this URL's long form from any short one.
    return "?";
  }
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(size_t{2} * size);
  for (unsigned int i = 0; i < size; ++i) {
    hex.push_back(kDigits[digest[i] >> 4]);
    hex.push_back(kDigits[digest[i] & 0xF]);
  }
  return hex;
}

// Whether a failure of fgetxattr or fsetxattr with `error` means that the
// file can't keep a record at all: no user attributes on its file system
// (ENOTSUP, which is EOPNOTSUPP on Linux), no room for one (E2BIG,
// ENOSPC, EDQUOT), or a file that may not be changed so (EPERM: immutable,
// append-only, or in a sticky folder and not one's own).
bool cannot_keep(int error) {
  switch (error) {
    case ENOTSUP:
    case E2BIG:
    case ENOSPC:
    case EDQUOT:
    case EPERM:
      return true;
    default:
      return false;
  }
}

RecordCheck refused(int error) {
  RecordCheck check;
  check.kind = cannot_keep(error) ? RecordCheck::Kind::unkept
                                  : RecordCheck::Kind::failed;
  check.error = error;
  return check;
}

// Reads the record of the file at `fd` into `value`. Returns 0, or the
// errno value: ENODATA when there is none.
int read_record(int fd, std::string& value) {
  // Room for any record listget writes, and one byte to tell a longer
  // one; a longer one is another program's, read whole all the same.
  value.resize(kRecordHead + 128);
  for (;;) {
    const ssize_t size =
        fgetxattr(fd, kRecordAttribute, value.data(), value.size());
    if (size >= 0) {
      value.resize(static_cast<size_t>(size));
      return 0;
    }
    if (errno != ERANGE) return errno;
    const ssize_t needed = fgetxattr(fd, kRecordAttribute, nullptr, 0);
    if (needed < 0) return errno;
    // It may grow again before the next read: then ERANGE once more.
    value.resize(static_cast<size_t>(needed) + 1);
  }
}

}  // namespace

std::string record_of(std::string_view url) {
  std::string record = without_password(url);
  if (record.size() <= kRecordHead) return record;
  const std::string digest = sha256_hex(record);
  record.resize(kRecordHead);
  record.append(" sha256:").append(digest);
  return record;
}

RecordCheck check_record(int fd, std::string_view url) {
  const std::string wanted = record_of(url);
  RecordCheck check;
  // Another program (not a run of listget's: the lock keeps those out)
  // may record something between the look and the write: then look again,
  // a few times.
  constexpr int kLooks = 3;
  int error = 0;
  for (int look = 0; look < kLooks; ++look) {
    error = read_record(fd, check.recorded);
    if (error == 0) {
      if (check.recorded == wanted) {
        check.recorded.clear();
      } else {
        check.kind = RecordCheck::Kind::other;
        // What 1.6.0 recorded for this URL: it dropped the user name
        // along with the password.
        const std::string userless = record_of(without_user_info(url));
        check.without_user = userless != wanted && check.recorded == userless;
      }
      return check;
    }
    if (error != ENODATA) break;
    // XATTR_CREATE: a record that came since the look is not written over.
    if (fsetxattr(fd, kRecordAttribute, wanted.data(), wanted.size(),
                  XATTR_CREATE) == 0) {
      check.recorded.clear();
      check.written = true;
      return check;
    }
    error = errno;
    if (error != EEXIST) break;
  }
  return refused(error);
}

int remove_record(int fd) {
  return fremovexattr(fd, kRecordAttribute) == 0 ? 0 : errno;
}
