/*
 * Writes tagged diagnostic lines to stdout or stderr. One mutex is shared by both streams, so
 * lines from different threads never interleave. Each line is flushed at once.
 */
#include "core/commun/console.h"

#include <cstdio>
#include <mutex>

namespace kivano {
namespace {
std::mutex verrouConsole;

void ecrire(FILE* flux, std::string_view tag, std::string_view message) {
  std::lock_guard<std::mutex> garde(verrouConsole);
  std::fprintf(flux, "[%.*s] %.*s\n", static_cast<int>(tag.size()), tag.data(),
               static_cast<int>(message.size()), message.data());
  std::fflush(flux);
}
}  // namespace

void consoleInfo(std::string_view tag, std::string_view message) { ecrire(stdout, tag, message); }
void consoleErreur(std::string_view tag, std::string_view message) { ecrire(stderr, tag, message); }

}  // namespace kivano
