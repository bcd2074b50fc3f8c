#include "destination_lock.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "test_util.h"
#include "unique_fd.h"

namespace {

TEST(LockVerdictTest, DecidesByFileSystemAndError) {
  using Kind = LockVerdict::Kind;
  constexpr long kExt4 = 0xEF53;
  constexpr long kNfs = 0x6969;
  constexpr long kCifs = 0xFF534D42;
  constexpr long kSmb2 = 0xFE534D42;
  constexpr long kSmbfs = 0x517B;
  // Where f_type is 32 bits wide, the CIFS magic number comes out negative.
  const long cifs_signed = static_cast<int32_t>(static_cast<uint32_t>(kCifs));
  const std::string smb =
      "an SMB share turns a lock into one that stops wget's own writes";
  const struct {
    long fs_type;
    int error;
    Kind kind;
    std::string why;
  } cases[] = {
      {kExt4, 0, Kind::locked, ""},
      {kNfs, 0, Kind::locked, ""},
      {kExt4, EWOULDBLOCK, Kind::busy, ""},
      {kNfs, ENOLCK, Kind::unlocked, "No locks available"},
      {kNfs, EBADF, Kind::unlocked, "Bad file descriptor"},
      // A passing error of a network file system says nothing of its
      // locks: the entry fails rather than go on unlocked.
      {kNfs, EIO, Kind::failed, "Input/output error"},
      {kNfs, ESTALE, Kind::failed, "Stale file handle"},
      {kNfs, ETIMEDOUT, Kind::failed, "Connection timed out"},
      {kExt4, EINVAL, Kind::unlocked, "Invalid argument"},
      {kExt4, EOPNOTSUPP, Kind::unlocked, "Operation not supported"},
      {kExt4, ENOSYS, Kind::unlocked, "Function not implemented"},
      // On SMB there is no lock to take, whatever flock would say.
      {kCifs, 0, Kind::unlocked, smb},
      {kCifs, EWOULDBLOCK, Kind::unlocked, smb},
      {cifs_signed, 0, Kind::unlocked, smb},
      {kSmb2, 0, Kind::unlocked, smb},
      {kSmbfs, 0, Kind::unlocked, smb},
  };
  for (const auto& c : cases) {
    const LockVerdict verdict = lock_verdict(c.fs_type, c.error);
    EXPECT_EQ(verdict.kind, c.kind) << std::hex << c.fs_type << " " << c.error;
    EXPECT_EQ(verdict.why, c.why) << std::hex << c.fs_type << " " << c.error;
  }
}

TEST(LockVerdictTest, ARecordLockHeldElsewhereIsBusy) {
  // F_OFD_SETLK says EAGAIN or EACCES when another lock is in the way.
  EXPECT_EQ(lock_verdict(0xEF53, EACCES).kind, LockVerdict::Kind::busy);
  EXPECT_EQ(lock_verdict(0xEF53, EAGAIN).kind, LockVerdict::Kind::busy);
}

// One line of /proc/self/mountinfo, with `type`, `super` options and the
// per-mount `options`.
std::string mount_line(const std::string& type, const std::string& super,
                       const std::string& options = "rw,relatime",
                       const std::string& point = "/mnt/share") {
  return "41 30 0:45 / " + point + " " + options + " shared:7 - " + type +
         " server:/export " + super;
}

TEST(HostLocalLockTest, ReadsTheMountOptions) {
  const struct {
    std::string line;
    std::string expected;
  } cases[] = {
      // NFS carries both kinds of lock to the server unless told not to.
      {mount_line("nfs", "rw,vers=3,hard,proto=tcp,local_lock=none"), ""},
      // local_lock=flock keeps the flock here, but the record lock still
      // goes to the server.
      {mount_line("nfs", "rw,vers=3,local_lock=flock"), ""},
      {mount_line("nfs", "rw,vers=3,local_lock=all"), "nfs, local_lock=all"},
      {mount_line("nfs", "rw,vers=3,local_lock=posix"), ""},
      {mount_line("nfs", "rw,vers=3,nolock"), "nfs, nolock"},
      {mount_line("nfs4", "rw,vers=4.2,local_lock=none"), ""},
      {mount_line("nfs4", "rw,vers=4.2,local_lock=flock"), ""},
      {mount_line("nfs4", "rw,vers=4.2,local_lock=all"),
       "nfs4, local_lock=all"},
      // Lustre: flock is global, localflock stays on the client, noflock
      // makes flock fail (said elsewhere).
      {mount_line("lustre", "rw,flock"), ""},
      {mount_line("lustre", "rw,localflock"), "lustre, localflock"},
      {mount_line("lustre", "rw,noflock"), ""},
      {mount_line("lustre", "rw", "rw,localflock"), "lustre, localflock"},
      {mount_line("fuse.sshfs", "rw,user_id=0,group_id=0"), "fuse.sshfs"},
      // A mount point with blanks, escaped as mountinfo does.
      {mount_line("nfs", "rw,local_lock=all", "rw", "/mnt/my\\040share"),
       "nfs, local_lock=all"},
      // Words that merely hold the options, and other file systems.
      {mount_line("nfs", "rw,local_lock=allx,clientaddr=nolock.lan"), ""},
      {mount_line("lustre", "rw,nolocalflock,localflock_off"), ""},
      {mount_line("ext4", "rw,local_lock=all,localflock"), ""},
      {mount_line("fuse.glusterfs", "rw,user_id=0"), ""},
      {"41 30 0:45 / /mnt rw shared:7", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(host_local_lock(c.line), c.expected) << c.line;
  }
}

TEST(HostLocalLockTest, FindsTheMountByDevice) {
  const TempFolder folder;
  const std::string table = folder.write(
      "mountinfo",
      "22 1 8:1 / / rw,relatime - ext4 /dev/sda1 rw\n"
      "41 22 0:45 / /mnt/a rw - nfs s:/x rw,vers=3,local_lock=all\n"
      "42 22 0:46 / /mnt/b rw - nfs s:/y rw,vers=3,local_lock=none\n");
  EXPECT_EQ(host_local_lock_of(table, makedev(0, 45)), "nfs, local_lock=all");
  EXPECT_EQ(host_local_lock_of(table, makedev(0, 46)), "");
  EXPECT_EQ(host_local_lock_of(table, makedev(8, 1)), "");
  EXPECT_EQ(host_local_lock_of(table, makedev(9, 9)), "");
  EXPECT_EQ(host_local_lock_of(folder.path() + "/missing", makedev(0, 45)), "");
}

// Whether another open file description of `path` can take the lock of
// `kind` ("flock" or "record"): false when the lock is held elsewhere.
bool can_lock(const std::string& path, const std::string& kind) {
  const UniqueFd fd(open(path.c_str(), O_WRONLY | O_CLOEXEC));
  if (!fd.valid()) return false;
  if (kind == "flock") return flock(fd.get(), LOCK_EX | LOCK_NB) == 0;
  struct flock whole = {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  return fcntl(fd.get(), F_OFD_SETLK, &whole) == 0;
}

bool exists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

TEST(DestinationLockTest, HoldsBothLocksOnTheFileALinkLeadsTo) {
  const TempFolder folder;
  const std::string target = folder.write("target", "partial");
  const std::string link = folder.path() + "/a";
  ASSERT_EQ(symlink("target", link.c_str()), 0);
  DestinationLock lock(link);
  ASSERT_EQ(lock.state(), DestinationLock::State::held);
  EXPECT_FALSE(lock.made_here());
  EXPECT_FALSE(can_lock(target, "flock"));
  EXPECT_FALSE(can_lock(target, "record"));
  struct stat held;
  struct stat named;
  ASSERT_EQ(fstat(lock.fd(), &held), 0);
  ASSERT_EQ(stat(target.c_str(), &named), 0);
  EXPECT_EQ(held.st_ino, named.st_ino);
  EXPECT_EQ(fcntl(lock.fd(), F_GETFL) & O_ACCMODE, O_WRONLY);
}

TEST(DestinationLockTest, EitherLockHeldElsewhereMakesItBusy) {
  for (const std::string kind : {"flock", "record"}) {
    const TempFolder folder;
    const std::string target = folder.write("target", "partial");
    const std::string link = folder.path() + "/a";
    ASSERT_EQ(symlink("target", link.c_str()), 0);
    const UniqueFd other(open(target.c_str(), O_WRONLY | O_CLOEXEC));
    if (kind == "flock") {
      ASSERT_EQ(flock(other.get(), LOCK_EX | LOCK_NB), 0);
    } else {
      struct flock whole = {};
      whole.l_type = F_WRLCK;
      whole.l_whence = SEEK_SET;
      ASSERT_EQ(fcntl(other.get(), F_OFD_SETLK, &whole), 0);
    }
    EXPECT_EQ(DestinationLock(link).state(), DestinationLock::State::busy)
        << kind;
    EXPECT_EQ(DestinationLock(target).state(), DestinationLock::State::busy)
        << kind;
  }
}

TEST(DestinationLockTest, RemovesOnlyAnEmptyFileItMade) {
  const TempFolder folder;
  const std::string before = folder.write("before", "");
  const std::string made = folder.path() + "/made";
  const std::string written = folder.path() + "/written";
  {
    DestinationLock lock(before);
    ASSERT_EQ(lock.state(), DestinationLock::State::held);
    EXPECT_FALSE(lock.made_here());
    lock.discard();
  }
  EXPECT_TRUE(exists(before)) << "an empty file that was there was removed";
  {
    DestinationLock lock(made);
    ASSERT_EQ(lock.state(), DestinationLock::State::held);
    EXPECT_TRUE(lock.made_here());
    lock.discard();
    EXPECT_FALSE(lock.made_here());
  }
  EXPECT_FALSE(exists(made)) << "the empty file made for the lock stayed";
  {
    DestinationLock lock(written);
    ASSERT_EQ(lock.state(), DestinationLock::State::held);
    ASSERT_EQ(write(lock.fd(), "x", 1), 1);
    lock.discard();
  }
  EXPECT_TRUE(exists(written)) << "a file that holds data was removed";
}

TEST(DestinationLockTest, MakesTheFileWithTheModeThatTheUmaskLeaves) {
  for (const mode_t mask : {mode_t{022}, mode_t{002}, mode_t{077}}) {
    const TempFolder folder;
    const mode_t old = umask(mask);
    const std::string path = folder.path() + "/a";
    DestinationLock lock(path);
    umask(old);
    ASSERT_EQ(lock.state(), DestinationLock::State::held);
    struct stat info;
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0666 & ~mask) << std::oct << mask;
  }
}

TEST(DestinationLockTest, FollowsALongChainOfRelativeLinks) {
  // 21 links, each through a folder with a 200-character name: joined
  // together, the targets run far past PATH_MAX.
  const TempFolder folder;
  const std::string long_name(200, 'd');
  const std::string dir = folder.path() + "/" + long_name;
  ASSERT_EQ(mkdir(dir.c_str(), 0777), 0);
  constexpr int kLinks = 21;
  for (int n = 0; n < kLinks; ++n) {
    const std::string next =
        n + 1 < kLinks ? "l" + std::to_string(n + 1) : std::string("target");
    std::string text = "../";
    text.append(long_name).append("/").append(next);
    ASSERT_EQ(symlink(text.c_str(), (dir + "/l" + std::to_string(n)).c_str()),
              0);
  }
  DestinationLock lock(dir + "/l0");
  ASSERT_EQ(lock.state(), DestinationLock::State::held);
  EXPECT_TRUE(lock.made_here());
  EXPECT_TRUE(exists(dir + "/target"));
  EXPECT_FALSE(can_lock(dir + "/target", "flock"));
  lock.discard();
  EXPECT_FALSE(exists(dir + "/target"));
}

TEST(DestinationLockTest, LeavesToWgetWhatItCanNotWrite) {
  const TempFolder folder;
  const std::string dir = folder.path() + "/dir";
  ASSERT_EQ(mkdir(dir.c_str(), 0777), 0);
  const std::string loop = folder.path() + "/loop";
  ASSERT_EQ(symlink("loop", loop.c_str()), 0);
  const std::string dangling_deep = folder.path() + "/deep";
  ASSERT_EQ(symlink("missing/x", dangling_deep.c_str()), 0);
  const std::string under_file = folder.write("file", "") + "/a";
  // A missing folder: never taken for a name that keeps changing.
  const std::string in_missing = folder.path() + "/missing/a";
  // A name longer than a folder takes: wget's open fails the same way.
  const std::string too_long = folder.path() + "/" + std::string(300, 'n');
  for (const std::string& path :
       {dir, loop, dangling_deep, under_file, in_missing, too_long}) {
    const DestinationLock lock(path);
    EXPECT_EQ(lock.state(), DestinationLock::State::none) << path;
    EXPECT_FALSE(lock.made_here()) << path;
  }
}

TEST(DestinationLockTest, LeavesToWgetAFileInAFolderItMayNotSearch) {
  // The look at the name fails with EACCES, and so does the open that
  // wget would make: wget's to report, not a failure of listget's. As
  // root, the check runs as nobody.
  const TempFolder folder;
  ASSERT_EQ(chmod(folder.path().c_str(), 0755), 0);
  const std::string closed = folder.path() + "/closed";
  ASSERT_EQ(mkdir(closed.c_str(), 0700), 0);
  for (const std::string name : {"partial", "missing"}) {
    if (name == "partial") folder.write("closed/partial", "x");
    std::string path = closed + "/";
    path += name;
    const int state = in_child([&] {
      if (!become_nobody()) return 100;
      struct stat info;
      if (stat(path.c_str(), &info) == 0 || errno != EACCES) return 101;
      return static_cast<int>(DestinationLock(path).state());
    });
    EXPECT_EQ(state, static_cast<int>(DestinationLock::State::none)) << name;
  }
}

// Makes the links `folder`/l0 -> l1 -> ... -> l<count - 1> -> `last`.
void make_chain(const std::string& folder, int count, const std::string& last) {
  for (int n = 0; n < count; ++n) {
    const std::string next = n + 1 < count ? "l" + std::to_string(n + 1) : last;
    ASSERT_EQ(
        symlink(next.c_str(), (folder + "/l" + std::to_string(n)).c_str()), 0);
  }
}

size_t entries_in(const std::string& folder) {
  const std::filesystem::directory_iterator listing(folder);
  return static_cast<size_t>(std::distance(begin(listing), end(listing)));
}

TEST(DestinationLockTest, FollowsAsManyLinksAsTheKernelDoes) {
  // The kernel follows 40 links on the way to a file and no more: wget's
  // own open makes the file at the end of 40, and fails past them.
  struct Case {
    int links;
    bool kernel_makes_it;
  };
  for (const Case c : {Case{40, true}, Case{41, false}}) {
    const TempFolder folder;
    make_chain(folder.path(), c.links, "target");
    const std::string target = folder.path() + "/target";
    {
      DestinationLock lock(folder.path() + "/l0");
      if (c.kernel_makes_it) {
        EXPECT_EQ(lock.state(), DestinationLock::State::held) << c.links;
        EXPECT_TRUE(lock.made_here()) << c.links;
        EXPECT_TRUE(exists(target)) << c.links;
        EXPECT_FALSE(can_lock(target, "flock")) << c.links;
        lock.discard();
      } else {
        EXPECT_EQ(lock.state(), DestinationLock::State::none) << c.links;
        EXPECT_FALSE(exists(target)) << c.links;
      }
    }
    const UniqueFd made(open((folder.path() + "/l0").c_str(),
                             O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
    EXPECT_EQ(made.valid(), c.kernel_makes_it) << c.links;
  }
}

TEST(DestinationLockTest, ReadsALinkTextOfAnyLength) {
  // "./" repeated, then a name: cut short anywhere, the text names
  // another file.
  for (const size_t length :
       {size_t{255}, size_t{256}, size_t{257}, size_t{300}, size_t{1000}}) {
    const TempFolder folder;
    const size_t repeats = (length - 20) / 2;
    std::string text;
    for (size_t n = 0; n < repeats; ++n) text += "./";
    const std::string name(length - text.size(), 'n');
    text += name;
    ASSERT_EQ(text.size(), length);
    ASSERT_EQ(symlink(text.c_str(), (folder.path() + "/link").c_str()), 0);
    DestinationLock lock(folder.path() + "/link");
    EXPECT_EQ(lock.state(), DestinationLock::State::held) << length;
    EXPECT_TRUE(exists(folder.path() + "/" + name)) << length;
    EXPECT_EQ(entries_in(folder.path()), 2U) << "another file made: " << length;
  }
}

TEST(DestinationLockTest, MakesTheTargetOfALinkToANameInTheRoot) {
  // A dangling link to "/x" leads to x in the root folder, not in the
  // current one. Seen from inside a chroot, so nothing is made in the
  // real root.
  if (geteuid() != 0) GTEST_SKIP() << "chroot needs root";
  const TempFolder folder;
  const std::string inside = folder.path() + "/in";
  ASSERT_EQ(mkdir(inside.c_str(), 0777), 0);
  ASSERT_EQ(symlink("/x", (inside + "/link").c_str()), 0);
  const int state = in_child([&] {
    if (chroot(folder.path().c_str()) != 0 || chdir("/in") != 0) return 100;
    return static_cast<int>(DestinationLock("link").state());
  });
  EXPECT_EQ(state, static_cast<int>(DestinationLock::State::held));
  EXPECT_TRUE(exists(folder.path() + "/x"));
  EXPECT_FALSE(exists(inside + "/x"));
}

TEST(DestinationLockTest, LeavesAFileItMayNotWriteToWget) {
  // EACCES is wget's to report, not a name that changed under listget:
  // not busy, not skipped. As root, the check runs as nobody.
  const TempFolder folder;
  ASSERT_EQ(chmod(folder.path().c_str(), 0755), 0);
  const std::string file = folder.write("file", "partial");
  ASSERT_EQ(chmod(file.c_str(), 0444), 0);
  const int state = in_child([&] {
    if (!become_nobody()) return 100;
    if (access(file.c_str(), W_OK) == 0) return 101;
    return static_cast<int>(DestinationLock(file).state());
  });
  EXPECT_EQ(state, static_cast<int>(DestinationLock::State::none));
}

// Set in the lease holder: the kernel asks it to let go with SIGIO.
void let_go(int /*signal*/) { _exit(0); }

// A child process that holds a read lease on a file (as a Samba oplock or
// an NFS delegation would): a non-blocking open for writing fails with
// EWOULDBLOCK, and the kernel asks the holder to let go. It does so when
// asked, when `lets_go`; else it keeps the lease until the kernel breaks
// it or 10 s have passed. Ended by its process id when the object goes.
class LeaseHolder {
 public:
  LeaseHolder(const std::string& file, bool lets_go) {
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      if (lets_go) {
        struct sigaction action = {};
        action.sa_handler = let_go;
        sigaction(SIGIO, &action, nullptr);
      } else {
        signal(SIGIO, SIG_IGN);
      }
      const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
      const int lease_error =
          fd >= 0 && fcntl(fd, F_SETLEASE, F_RDLCK) == 0 ? 0 : errno;
      if (write(ready[1], &lease_error, sizeof lease_error) !=
          sizeof lease_error) {
        _exit(2);
      }
      if (lease_error != 0) _exit(3);
      alarm(10);
      for (;;) pause();
    }
    close(ready[1]);
    const ssize_t got = read(ready[0], &error_, sizeof error_);
    close(ready[0]);
    if (got != sizeof error_) error_ = EPIPE;  // no word from the holder
  }
  ~LeaseHolder() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  LeaseHolder(const LeaseHolder&) = delete;
  LeaseHolder& operator=(const LeaseHolder&) = delete;

  /// 0 once the lease is held, else why not.
  int error() const { return error_; }
  /// Waits for the holder to end; true when it let go as asked.
  bool let_go_when_asked() {
    int status = 0;
    if (waitpid(pid_, &status, 0) != pid_) return false;
    pid_ = 0;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

 private:
  pid_t pid_ = -1;
  int error_ = 0;
};

// How many descriptors this process has open.
size_t open_descriptors() { return entries_in("/proc/self/fd"); }

TEST(DestinationLockTest, WaitsForALeaseHolderToLetGo) {
  // A read lease makes a non-blocking open fail with EWOULDBLOCK; wget's
  // open waits for the holder, and so must listget's, and it leaves no
  // descriptor of its own behind.
  const TempFolder folder;
  const std::string file = folder.write("file", "partial");
  LeaseHolder holder(file, true);
  if (holder.error() != 0) {
    GTEST_SKIP() << "no lease on this file system: "
                 << std::strerror(holder.error());
  }
  const size_t descriptors = open_descriptors();
  {
    DestinationLock lock(file);
    EXPECT_EQ(lock.state(), DestinationLock::State::held)
        << std::strerror(lock.error());
    EXPECT_EQ(open_descriptors(), descriptors + 1) << "the lock's one";
  }
  EXPECT_EQ(open_descriptors(), descriptors);
  EXPECT_TRUE(holder.let_go_when_asked())
      << "the holder was never asked to let go";
}

TEST(DestinationLockTest, WithoutProcALeaseIsAFailureNotABusyFile) {
  // The wait for a lease's holder reopens the file through /proc. Where
  // there is none (a chroot), the entry fails with the first open's
  // EWOULDBLOCK: it is not taken for a file that another run is writing.
  if (geteuid() != 0) GTEST_SKIP() << "chroot needs root";
  const TempFolder folder;
  const std::string file = folder.write("file", "partial");
  LeaseHolder holder(file, false);
  if (holder.error() != 0) {
    GTEST_SKIP() << "no lease on this file system: "
                 << std::strerror(holder.error());
  }
  const int outcome = in_child([&] {
    if (chroot(folder.path().c_str()) != 0 || chdir("/") != 0) return 100;
    const DestinationLock lock("file");
    if (lock.state() != DestinationLock::State::failed) {
      return 110 + static_cast<int>(lock.state());
    }
    return lock.error() == EWOULDBLOCK ? 0 : 101;
  });
  EXPECT_EQ(outcome, 0);
}

}  // namespace
