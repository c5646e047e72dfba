// CUPS: a raw job (application/vnd.cups-raw) to a named destination of the
// local scheduler (or the one CUPS_SERVER / client.conf names).
#include <cups/cups.h>

#include <algorithm>

#include "core/commun/console.h"
#include "core/commun/erreurs.h"
#include "native/src/impression/spouleur.h"
#include "native/src/impression/textes_spouleur.h"
#include "native/src/lib/octets.h"

namespace kivano {
namespace {

constexpr const char* kPlateforme = "CUPS";
// Bytes per cupsWriteRequestData call; 150000 bytes go out as 65536, 65536 and 18928.
constexpr std::size_t kTrancheEnvoi = 64 * 1024;
// Connection limit passed to httpConnect2, in milliseconds (10 s).
constexpr int kDelaiConnexionMs = 10000;

// Owns one connection to the scheduler given by cupsServer() and ippPort(). get() is null when the
// connection failed, and the class cannot be copied, so the handle is closed exactly once.
class Connexion {
 public:
  Connexion()
      : http_(httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1,
                           kDelaiConnexionMs, nullptr)) {
    // After connecting, each I/O wait on this connection is limited to 30 seconds.
    if (http_) httpSetTimeout(http_, 30.0, nullptr, nullptr);
  }
  ~Connexion() {
    if (http_) httpClose(http_);
  }
  Connexion(const Connexion&) = delete;
  Connexion& operator=(const Connexion&) = delete;
  http_t* get() const { return http_; }

 private:
  http_t* http_;
};

std::string serveurInjoignable() {
  // Used when no connection could be made, so there is no scheduler reply to report.
  return std::string("service d'impression injoignable sur ") + cupsServer();
}

// The scheduler's own words for the last failure of this thread.
std::string derniereErreur() {
  const char* m = cupsLastErrorString();
  if (m && *m) return m;
  return ippErrorString(cupsLastError());
}

// Uses a fresh connection, not the one still carrying the document; a failed connection or cancel
// is ignored, so the caller's original error is what gets thrown.
void annuler(const std::string& imprimante, int travail) {
  Connexion c;
  if (c.get()) cupsCancelJob2(c.get(), imprimante.c_str(), travail, 0);
}

}  // namespace

// Trims the name, throws on an empty name, and returns without contacting the scheduler when there
// are no bytes. It then checks the queue, creates a job, opens one raw document, streams it in
// chunks and closes it.
void imprimerSurSpouleur(const std::string& nom, const std::vector<uint8_t>& octets) {
  const std::string imprimante(rognerAscii(nom));
  if (imprimante.empty()) throw ErreurCommande(spouleur::kAucuneImprimante);
  if (octets.empty()) return;

  Connexion c;
  if (!c.get()) throw ErreurCommande(spouleur::introuvable(kPlateforme, imprimante, serveurInjoignable()));
  // A lookup for existence only: the destination is freed right away and just the name is used
  // afterwards.
  cups_dest_t* destination = cupsGetNamedDest(c.get(), imprimante.c_str(), nullptr);
  if (!destination) throw ErreurCommande(spouleur::introuvable(kPlateforme, imprimante, derniereErreur()));
  cupsFreeDests(1, destination);

  // A job id of 0 means cupsCreateJob failed.
  const int travail = cupsCreateJob(c.get(), imprimante.c_str(), spouleur::kNomDocument, 0, nullptr);
  if (travail == 0) throw ErreurCommande(spouleur::travailRefuse(kPlateforme, imprimante, derniereErreur()));
  if (cupsStartDocument(c.get(), imprimante.c_str(), travail, spouleur::kNomDocument, CUPS_FORMAT_RAW, 1) !=
      HTTP_STATUS_CONTINUE) {
    // Captured before annuler, whose own calls can replace this thread's last error.
    const std::string erreur = derniereErreur();
    annuler(imprimante, travail);
    throw ErreurCommande(spouleur::pageRefusee(kPlateforme, imprimante, erreur));
  }
  const std::size_t total = octets.size();
  std::size_t envoyes = 0;
  while (envoyes < total) {
    const std::size_t n = std::min(kTrancheEnvoi, total - envoyes);
    if (cupsWriteRequestData(c.get(), reinterpret_cast<const char*>(octets.data() + envoyes), n) !=
        HTTP_STATUS_CONTINUE) {
      const std::string erreur = derniereErreur();
      annuler(imprimante, travail);
      throw ErreurCommande(spouleur::envoiInterrompu(imprimante, envoyes, total, erreur));
    }
    envoyes += n;
  }
  // Statuses up to IPP_STATUS_OK_EVENTS_COMPLETE are successes; anything above is treated as a
  // refusal.
  if (cupsFinishDocument(c.get(), imprimante.c_str()) > IPP_STATUS_OK_EVENTS_COMPLETE) {
    throw ErreurCommande(spouleur::travailRefuse(kPlateforme, imprimante, derniereErreur()));
  }
}

// An unreachable scheduler is logged and gives an empty list instead of an exception.
std::vector<std::string> listerImprimantes() {
  Connexion c;
  if (!c.get()) {
    consoleErreur("impression", serveurInjoignable());
    return {};
  }
  cups_dest_t* destinations = nullptr;
  const int n = cupsGetDests2(c.get(), &destinations);
  std::vector<std::string> noms;
  for (int i = 0; i < n; ++i) {
    // Instances are option sets of a queue already listed.
    const cups_dest_t& d = destinations[i];
    // Entries without a name, or with an empty one, are skipped as well.
    if (d.instance == nullptr && d.name != nullptr && *d.name != '\0') noms.emplace_back(d.name);
  }
  cupsFreeDests(n, destinations);
  return noms;
}

}  // namespace kivano
