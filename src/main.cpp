#include "main.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <initializer_list>
#include <unordered_map>

#include "downloader.h"
#include "failure.h"
#include "list_file.h"

namespace {

// Writes lines of the trail and sends them out at once, in one write, so
// that they keep their place among wget's output also when standard output
// is a file.
void write_trail(std::initializer_list<std::string_view> parts) {
  for (const std::string_view part : parts) {
    if (!part.empty()) std::fwrite(part.data(), 1, part.size(), stdout);
  }
  std::fflush(stdout);
}

bool exists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

bool is_folder(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The destinations the entries of one run have used. wget, asked to resume
// a file that another URL wrote, appends to it or takes it for complete;
// so a later entry with another URL must not be fetched into it.
class Destinations {
 public:
  struct Claim {
    const std::string* downname;  ///< where wget is to write; owned here
    size_t earlier_line;  ///< 0, or the earlier line that fetched another
                          ///< URL into the same file
  };

  /// Records that line `line` fetches `url` into `downname`. A destination
  /// without a file name (the URL ends in "/") is never held back.
  Claim claim(std::string downname, std::string_view url, size_t line) {
    const size_t fingerprint = std::hash<std::string_view>{}(url);
    const bool names_file = !downname.empty() && downname.back() != '/';
    const auto [slot, added] =
        used_.try_emplace(std::move(downname), Use{fingerprint, line});
    const bool other_url =
        !added && slot->second.url_fingerprint != fingerprint;
    return {&slot->first, names_file && other_url ? slot->second.line : 0};
  }

 private:
  struct Use {
    size_t url_fingerprint;
    size_t line;
  };
  std::unordered_map<std::string, Use> used_;
};

}  // namespace

std::string current_folder() {
  std::string folder(256, '\0');
  while (getcwd(folder.data(), folder.size()) == nullptr) {
    if (errno != ERANGE) {
      throw Failure{"cannot determine the current folder",
                    std::nullopt,
                    std::strerror(errno),
                    {}};
    }
    folder.resize(folder.size() * 2);
  }
  folder.resize(std::strlen(folder.c_str()));
  return folder;
}

std::string choose_list_file(const std::vector<std::string>& arguments,
                             const std::string& work_path) {
  if (!arguments.empty()) return arguments.front();

  DIR* folder = opendir(work_path.c_str());  // opened close-on-exec
  if (folder == nullptr) {
    throw system_failure("cannot list the current folder", work_path, errno);
  }
  std::string chosen;
  int error = 0;
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(folder);
    if (entry == nullptr) {
      error = errno;
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (name.size() >= 3 && name.substr(name.size() - 3) == "txt") {
      chosen = name;
      break;
    }
  }
  closedir(folder);
  if (error != 0) {
    throw system_failure("cannot list the current folder", work_path, error);
  }
  if (chosen.empty()) {
    throw Failure{"no list file in", work_path, "no name there ends in \"txt\"",
                  "usage: listget [LIST_FILE]"};
  }
  return chosen;
}

std::string destination_folder(std::string_view input) {
  constexpr std::string_view kSuffix = ".txt";
  std::string save_path;
  save_path.reserve(input.size());
  size_t from = 0;
  for (size_t found = input.find(kSuffix); found != std::string_view::npos;
       found = input.find(kSuffix, from)) {
    save_path.append(input.substr(from, found - from));
    from = found + kSuffix.size();
  }
  save_path.append(input.substr(from));
  return save_path;
}

void ensure_folder(const std::string& save_path) {
  if (exists(save_path)) return;
  // Make each missing parent first. A parent that can't be made is left
  // to the last mkdir, which then says why.
  for (size_t slash = save_path.find('/', 1); slash != std::string::npos;
       slash = save_path.find('/', slash + 1)) {
    const std::string parent = save_path.substr(0, slash);
    if (mkdir(parent.c_str(), 0777) != 0 && !is_folder(parent)) break;
  }
  if (mkdir(save_path.c_str(), 0777) != 0) {
    const int error = errno;
    if (error == EEXIST && exists(save_path)) return;  // made meanwhile
    throw system_failure("cannot make folder", save_path, error);
  }
}

std::string destination_path(std::string_view save_path,
                             std::string_view urlStr) {
  const size_t slash = urlStr.rfind('/');
  const std::string_view filename =
      slash == std::string_view::npos ? urlStr : urlStr.substr(slash + 1);
  std::string downname;
  downname.reserve(save_path.size() + 1 + filename.size());
  downname.append(save_path).append("/").append(filename);
  return downname;
}

void run_batch(const std::string& input) {
  ListReader reader(input, current_encoding());
  const std::string save_path = destination_folder(input);
  Destinations destinations;
  ListEntry entry;
  while (reader.next_entry(entry)) {
    write_trail({entry.id, " start ...\n"});
    ensure_folder(save_path);
    const size_t line = reader.line_number();
    const Destinations::Claim claim = destinations.claim(
        destination_path(save_path, entry.urlStr), entry.urlStr, line);
    if (claim.earlier_line == 0) {
      try {
        run_wget(entry.urlStr, *claim.downname);
      } catch (const Failure& failure) {
        throw Failure{"cannot fetch line " + std::to_string(line) + " (" +
                          std::string(entry.id) + ") of list file",
                      input,
                      failure.reason,
                      {}};
      }
    } else {
      std::fflush(stdout);
      const std::string message =
          "listget: line " + std::to_string(line) + " (" +
          std::string(entry.id) + "): not fetched: '" + *claim.downname +
          "' already holds the download of line " +
          std::to_string(claim.earlier_line) + " from another URL\n";
      std::fwrite(message.data(), 1, message.size(), stderr);
    }
    write_trail({"\n", entry.id, " finished\n"});
  }
}

#ifndef LISTGET_NO_MAIN
int main(int argc, char* argv[]) {
  std::setlocale(LC_ALL, "");
  write_trail({"Download tool start:\n"});
  try {
    const std::string work_path = current_folder();
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    run_batch(choose_list_file(arguments, work_path));
  } catch (const Failure& failure) {
    const std::string message = "listget: " + failure.message() + "\n";
    std::fwrite(message.data(), 1, message.size(), stderr);
    if (!failure.hint.empty()) {
      std::fprintf(stderr, "%s\n", failure.hint.c_str());
    }
    return 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "listget: %s\n", error.what());
    return 1;
  }
  return 0;
}
#endif
