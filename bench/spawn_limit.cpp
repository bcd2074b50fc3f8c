// The least work that fetching a list of N entries through wget takes:
// N times posix_spawnp of "wget" with the same six arguments listget
// hands it, then waitpid. Usage: spawn_limit N
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char* argv[]) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: spawn_limit N\n");
    return 2;
  }
  const long count = std::strtol(argv[1], nullptr, 10);
  char program[] = "wget";
  char resume[] = "--continue";
  char retry[] = "--tries=0";
  char end_of_options[] = "--";
  for (long i = 1; i <= count; ++i) {
    std::string output = "--output-document=list/f" + std::to_string(i);
    std::string url = "http://127.0.0.1/f" + std::to_string(i);
    char* const args[] = {program,        resume,     retry, output.data(),
                          end_of_options, url.data(), nullptr};
    pid_t child;
    const int error =
        posix_spawnp(&child, program, nullptr, nullptr, args, environ);
    if (error != 0) {
      std::fprintf(stderr, "spawn_limit: %d\n", error);
      return 1;
    }
    int status;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }
  return 0;
}
