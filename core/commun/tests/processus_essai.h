#pragma once
// Tests that drive one of our programs as a separate process: started with
// its output (stdout and stderr) on a pipe, without a display, and killed
// with SIGKILL when the test no longer needs it.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace kivano::test {

struct ProcessusEssai {
  pid_t pid = -1;
  int sortie = -1;
  std::string lu;

  ProcessusEssai(const std::filesystem::path& binaire, std::vector<std::string> args) {
    int tube[2];
    if (pipe(tube) != 0) throw std::runtime_error("pipe");
    const std::string chemin = binaire.string();
    pid = fork();
    if (pid == 0) {
      dup2(tube[1], 1);
      dup2(tube[1], 2);
      close(tube[0]);
      std::vector<char*> argv;
      std::string c = chemin;
      argv.push_back(c.data());
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      unsetenv("DISPLAY");
      unsetenv("WAYLAND_DISPLAY");
      execv(c.c_str(), argv.data());
      _exit(127);
    }
    close(tube[1]);
    sortie = tube[0];
  }
  ProcessusEssai(const ProcessusEssai&) = delete;
  ProcessusEssai& operator=(const ProcessusEssai&) = delete;
  ~ProcessusEssai() {
    tuer();
    if (sortie >= 0) close(sortie);
  }
  // Reads output until `motif` appears or the time runs out.
  bool attendre(const std::string& motif, int ms = 15000) {
    const auto fin = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (lu.find(motif) == std::string::npos) {
      const auto reste =
          std::chrono::duration_cast<std::chrono::milliseconds>(fin - std::chrono::steady_clock::now());
      if (reste.count() <= 0) return false;
      pollfd p{sortie, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(reste.count())) <= 0) return false;
      char tampon[4096];
      const ssize_t n = read(sortie, tampon, sizeof tampon);
      if (n <= 0) return lu.find(motif) != std::string::npos;
      lu.append(tampon, static_cast<size_t>(n));
    }
    return true;
  }
  int codeSortie(int ms = 15000) {
    for (int i = 0; i < ms / 20; ++i) {
      int statut = 0;
      if (waitpid(pid, &statut, WNOHANG) == pid) {
        pid = -1;
        attendre("\x01", 200);  // drain what is left
        return WIFEXITED(statut) ? WEXITSTATUS(statut) : 128 + WTERMSIG(statut);
      }
      usleep(20000);
    }
    return -1;
  }
  bool vivant() { return pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0; }
  // SIGKILL, then what the process wrote before dying; its wait status.
  int tuer() {
    if (pid <= 0) return 0;
    kill(pid, SIGKILL);
    int statut = 0;
    waitpid(pid, &statut, 0);
    pid = -1;
    attendre("\x01", 200);
    return statut;
  }
};

}  // namespace kivano::test
