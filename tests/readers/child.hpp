// Runs a piece of code in a child process and collects its standard output
// and exit status, for the readers that print a line and end the process.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>

struct child_result {
  int status;  // exit status; 99 when the code returned; -1 when killed
  std::string out;
};

template <typename F>
child_result run_in_child(F code) {
  std::cout.flush();
  std::fflush(stdout);
  int fds[2];
  if (::pipe(fds) != 0) return {-1, ""};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], STDOUT_FILENO);
    ::close(fds[0]);
    ::close(fds[1]);
    code();
    std::cout.flush();
    std::fflush(stdout);
    ::_exit(99);
  }
  ::close(fds[1]);
  child_result r{-1, ""};
  char buffer[256];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) r.out.append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status)) r.status = WEXITSTATUS(status);
  return r;
}
