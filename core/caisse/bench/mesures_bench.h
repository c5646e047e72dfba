#pragma once
// What the till benches share: elapsed milliseconds, a line of
// /proc/self/status in kB, and a measure run in a child process so that the
// till's memory is its own.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

namespace kivano::bench {

using Horloge = std::chrono::steady_clock;

inline double ms(Horloge::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// "VmRSS:", "VmHWM:"…; -1 when absent.
inline long memoireKo(const char* champ) {
  std::ifstream f("/proc/self/status");
  std::string l;
  while (std::getline(f, l))
    if (l.rfind(champ, 0) == 0) return std::atol(l.c_str() + std::string(champ).size());
  return -1;
}

// Runs `mesure` in a child process and waits for it; the child prints what it
// measured and never returns.
inline void dansUnProcessusFils(const std::function<void()>& mesure) {
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid != 0) {
    int statut = 0;
    waitpid(pid, &statut, 0);
    return;
  }
  mesure();
  std::fflush(stdout);
  _exit(0);
}

}  // namespace kivano::bench
