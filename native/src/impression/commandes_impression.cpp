/*
 * Registers the three printing commands on the command registry. Each handler runs its work
 * through tache, so any failure comes back as an ErreurCommande. Argument helpers check the
 * payload size and the printer name before the TCP transport or the spooler is reached.
 */
#include "native/src/impression/commandes_impression.h"

#include <exception>
#include <functional>

#include "core/commun/erreurs.h"
#include "native/src/impression/spouleur.h"
#include "native/src/impression/transport_tcp.h"
#include "native/src/lib/octets.h"

namespace kivano {
namespace {

// Any unexpected failure of the job becomes the command's answer with the given prefix.
ReponseNative tache(const char* prefixe, const std::function<Json()>& travail) {
  // ErreurCommande passes through as is, so its text is not prefixed twice. Any other exception
  // gets the prefix: a std::runtime_error("refus") becomes "tâche d'impression interrompue :
  // refus".
  try {
    return ReponseNative{travail(), {}, false};
  } catch (const ErreurCommande&) {
    throw;
  } catch (const std::exception& e) {
    throw ErreurCommande(std::string(prefixe) + e.what());
  } catch (...) {
    throw ErreurCommande(std::string(prefixe) + "erreur inconnue");
  }
}

constexpr const char* kTacheImpression = "tâche d'impression interrompue : ";
constexpr const char* kTacheListe = "énumération des imprimantes interrompue : ";

std::vector<uint8_t> donnees(const AppelNatif& a) {
  const Json& d = a.arguments.at("data");
  // The size is checked before copying, so a payload over 4 MiB is refused without allocating for
  // it.
  if (d.size() > kOctetsImpressionMax) {
    throw ErreurCommande("données d'impression trop volumineuses : " + std::to_string(d.size()) +
                         " octets (au plus " + std::to_string(kOctetsImpressionMax) + ")");
  }
  std::vector<uint8_t> octets;
  octets.reserve(d.size());
  for (const Json& o : d) octets.push_back(o.get<uint8_t>());
  return octets;
}

std::string nomImprimante(const AppelNatif& a) {
  // The name is trimmed first, so the control-character and length checks apply to what reaches
  // the spooler; characters below 0x20 and DEL are refused.
  const std::string nom(rognerAscii(a.arguments.at("printer").get<std::string>()));
  for (unsigned char c : nom) {
    if (c < 0x20 || c == 0x7F) throw ErreurCommande("nom d'imprimante invalide : caractère de contrôle");
  }
  if (nom.size() > 1024) throw ErreurCommande("nom d'imprimante invalide : trop long");
  return nom;
}

}  // namespace

void enregistrerCommandesImpression(RegistreCommandes& r) {
  const auto genre = GenreCommande::Impression;
  r.enregistrer(
      "print_tcp",
      {{"host", TypeArgument::Texte}, {"port", TypeArgument::Entier16}, {"data", TypeArgument::Octets}},
      genre, [](const AppelNatif& a) {
        return tache(kTacheImpression, [&] {
          const auto port = a.arguments.at("port").get<uint16_t>();
          // Port 0 fits the 16-bit argument type, so it is refused here.
          if (port == 0) throw ErreurCommande("port d'imprimante invalide : 0 (de 1 à 65535)");
          imprimerTcp(a.arguments.at("host").get<std::string>(), port, donnees(a));
          return Json(nullptr);
        });
      });
  r.enregistrer("print_spooler", {{"printer", TypeArgument::Texte}, {"data", TypeArgument::Octets}}, genre,
                [](const AppelNatif& a) {
                  return tache(kTacheImpression, [&] {
                    imprimerSurSpouleur(nomImprimante(a), donnees(a));
                    return Json(nullptr);
                  });
                });
  r.enregistrer("list_printers", {}, genre, [](const AppelNatif&) {
    // The vector of names is answered as a JSON array.
    return tache(kTacheListe, [] { return Json(listerImprimantes()); });
  });
}

}  // namespace kivano
