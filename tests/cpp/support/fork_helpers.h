#pragma once

// Runs a check in a child process made by fork(), the way a host program
// forks (only the calling thread comes along). The child reports through its
// exit status; an alarm ends it should it hang.

#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace vostrel::testing_support {

// The child's exit code: what `check` returns, 128 + the signal if it died
// of one (SIGALRM after 20 s), or -1 if fork() failed. The child leaves
// with _exit, running no destructors and no atexit handlers of the test.
inline int exit_code_in_child(const std::function<int()>& check) {
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    alarm(20);
    _exit(check());
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

}  // namespace vostrel::testing_support
