#include "native/src/lib/configuration.h"

#include <initializer_list>

namespace kivano::configuration {
namespace {

// Hosts are passed by address to avoid copies; an empty one adds nothing, not even a space.
std::string directive(std::string_view nom, std::string_view base,
                      std::initializer_list<const std::string*> hotes) {
  std::string r(nom);
  r += ' ';
  r += base;
  for (const std::string* h : hotes) {
    if (!h->empty()) r += ' ' + *h;
  }
  return r;
}

}  // namespace

std::string politiqueSecuriteContenu(const HotesPolitique& h) {
  const std::string directives[] = {
      "default-src 'self'",
      "script-src 'self'",
      directive("style-src", "'self' 'unsafe-inline'", {&h.feuillesPolices}),
      directive("font-src", "'self' data:", {&h.fichiersPolices}),
      directive("img-src", "'self' data: blob:", {&h.stockageFichiers}),
      "media-src 'self' blob:",
      directive("connect-src",
                "'self' ipc:", {&h.canalCommandes, &h.serveur, &h.serveurAlias, &h.stockageFichiers}),
      "frame-src 'self' blob:",
      "worker-src 'self' blob:",
      "object-src 'none'",
      "base-uri 'self'",
      "form-action 'none'",
  };
  std::string r;
  // The separator goes only between directives, so there is none at the start or end.
  for (const auto& d : directives) {
    if (!r.empty()) r += "; ";
    r += d;
  }
  return r;
}

}  // namespace kivano::configuration
