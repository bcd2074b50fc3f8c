/* Runs a command and prints its peak resident size in KiB (the largest of
 * it and the children it waited for). Usage: peak_rss CMD [ARG...] */
#include <spawn.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>

extern char** environ;

int main(int argc, char* argv[]) {
  if (argc < 2) {
    fprintf(stderr, "usage: peak_rss CMD [ARG...]\n");
    return 2;
  }
  pid_t child;
  if (posix_spawnp(&child, argv[1], NULL, NULL, argv + 1, environ) != 0) {
    perror("peak_rss");
    return 1;
  }
  int status;
  struct rusage usage;
  if (wait4(child, &status, 0, &usage) < 0) {
    perror("peak_rss");
    return 1;
  }
  printf("%ld\n", usage.ru_maxrss);
  return 0;
}
