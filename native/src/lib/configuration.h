#pragma once
// Built-in configuration of the host, fixed at build time.
#include <cstdint>
#include <string>
#include <string_view>

namespace kivano::configuration {

inline constexpr std::string_view nomProduit = "Kivano POS";
inline constexpr std::string_view version = "0.2.292";
inline constexpr std::string_view identifiantApplication = "kivano.pos";
// The identifier followed by ".fiscal": the keys of this build live there.
inline constexpr std::string_view espaceFiscalIntegre = "kivano.pos.fiscal";

struct FenetrePrincipale {
  std::string_view label;
  std::string_view page;
  std::string_view titre;
  uint32_t largeur;
  uint32_t hauteur;
  uint32_t largeurMin;
  uint32_t hauteurMin;
};
inline constexpr FenetrePrincipale fenetrePrincipale{"main", "index.html", "Kivano POS", 1440,
                                                     900,    1024,         700};

// Appended to the back-office server's base address.
inline constexpr std::string_view cheminMiseAJour = "/api/pos/update/{{target}}/{{arch}}/{{current_version}}";

inline constexpr std::string_view messageErreurLancement = "erreur au lancement de Kivano POS";

// Host names of the content security policy, settings of the build; an empty
// one is left out.
struct HotesPolitique {
  std::string feuillesPolices;   // the web-font service's style-sheet host
  std::string fichiersPolices;   // the web-font service's font host
  std::string stockageFichiers;  // the hosted file-storage host
  std::string canalCommandes;    // the host's local command channel address
  std::string serveur;           // the back-office server…
  std::string serveurAlias;      // …under its second host name
};

// The main window's content security policy (production).
std::string politiqueSecuriteContenu(const HotesPolitique& hotes);

}  // namespace kivano::configuration
