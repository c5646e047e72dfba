/*
 * Keeps one JSON record per commissioning in a folder and moves it between ENGAGEE, ABANDONNEE and
 * DECLAREE, the last being final. traiter creates or advances the record for a shop, old register
 * and generation under the mutex. lire scans every DECLAREE record of the shop to tell whether a
 * register's chain is still open and whether that register was born from a commissioning. Each
 * write goes to a temporary file that is renamed over the record. A declaration needs an engaged
 * record and the archive callback's confirmation.
 */
#include "server/src/mises_en_service.h"

#include <fstream>

#include "core/commun/empreintes.h"
#include "core/commun/json_acces.h"

namespace kivano::backoffice {
namespace {

// Error answer: the given status, with the message under "error" and the machine code under
// "code".
ReponseDepot refus(int statut, const std::string& message, const std::string& code) {
  return {statut, Json{{"error", message}, {"code", code}}};
}

}  // namespace

MisesEnService::MisesEnService(std::filesystem::path dossier,
                               std::function<bool(const std::string&, const std::string&)> archiveRecue)
    : dossier_(std::move(dossier)), archiveRecue_(std::move(archiveRecue)) {
  // Created up front because lire's directory_iterator throws on a missing folder.
  std::filesystem::create_directories(dossier_);
}

std::filesystem::path MisesEnService::fichier(const std::string& commerceId, const std::string& registre,
                                              int64_t generation) const {
  // The same shop, old register and generation always give the same file, so a repeated request
  // finds its earlier record; hashing keeps the identifiers' characters out of the path.
  return dossier_ / (sha256Hex(commerceId + ":" + registre + ":" + std::to_string(generation)) + ".json");
}

std::optional<Json> MisesEnService::lireFiche(const std::filesystem::path& f) const {
  std::ifstream in(f);
  if (!in) return std::nullopt;
  // With exceptions off, bad JSON parses to a discarded value, which is not an object, so a
  // truncated or corrupt file reads as absent.
  Json j = Json::parse(in, nullptr, false);
  return j.is_object() ? std::optional<Json>(j) : std::nullopt;
}

void MisesEnService::ecrire(const std::filesystem::path& f, const Json& fiche) const {
  // Writing a .tmp file and renaming it replaces the record in one step. The temporary stream
  // closes at the end of its statement, before the rename.
  const auto tmp = f.string() + ".tmp";
  std::ofstream(tmp) << fiche.dump();
  std::filesystem::rename(tmp, f);
}

ReponseDepot MisesEnService::lire(const std::string& commerceId, const std::string& registre) {
  if (registre.empty()) return refus(400, "Registre attendu.", "requete_illisible");
  std::lock_guard<std::mutex> v(mutex_);
  // close means some declared record names this register as its old one; nee means some declared
  // record names it as its new one. Engaged or abandoned records leave the chain open.
  bool close = false, nee = false;
  Json tetes = nullptr;
  for (const auto& e : std::filesystem::directory_iterator(dossier_)) {
    // Skips the .tmp files of ecrire and anything else in the folder.
    if (e.path().extension() != ".json") continue;
    auto f = lireFiche(e.path());
    if (!f || texteDe(*f, "commerceId") != commerceId || texteDe(*f, "etat") != "DECLAREE") continue;
    if (texteDe(*f, "registreAncien") == registre) {
      close = true;
      // tetes carries the last ticket and Z sequences declared for the closed chain and stays null
      // while the register is open.
      tetes = {{"ticket", (*f)["dernierTicketSeq"]}, {"z", (*f)["dernierZSeq"]}};
    }
    if (texteDe(*f, "registreNouveau") == registre) nee = true;
  }
  return {200, Json{{"ouverte", !close}, {"registre", {{"neeDUneMiseEnService", nee}, {"tetes", tetes}}}}};
}

ReponseDepot MisesEnService::traiter(const std::string& commerceId, const Json& c, int64_t maintenant) {
  const std::string ancien = texteDe(c, "registreAncien"), nouveau = texteDe(c, "registreNouveau");
  const auto generation = entierOpt(c, "generation");
  // Checked before the lock, so a malformed request touches no file.
  if (ancien.empty() || nouveau.empty() || ancien == nouveau || !generation || *generation < 2)
    return refus(
        400, "Mise en service mal formée : registres ancien et nouveau et génération (2 au moins) attendus.",
        "requete_illisible");
  const std::string action = texteDe(c, "action");
  std::lock_guard<std::mutex> v(mutex_);
  const auto f = fichier(commerceId, ancien, *generation);
  // A missing or unreadable file yields an unsaved record in state NOUVELLE, built from this
  // request.
  Json fiche = lireFiche(f).value_or(Json{{"commerceId", commerceId},
                                          {"registreAncien", ancien},
                                          {"registreNouveau", nouveau},
                                          {"generation", *generation},
                                          {"etat", "NOUVELLE"}});
  // Records are keyed on the old register, so another new register for the same old register and
  // generation is refused rather than overwriting.
  if (texteDe(fiche, "registreNouveau") != nouveau)
    return refus(409, "Une autre mise en service est engagée pour ce registre.", "autre_mise_en_service");
  const bool declaree = texteDe(fiche, "etat") == "DECLAREE";
  // Engaging again is accepted. A declared record is answered unchanged. An engaged or abandoned
  // one gets a fresh engageeLe and keeps its previous operateur unless one is sent.
  if (action == "engager") {
    if (!declaree) {
      fiche["etat"] = "ENGAGEE";
      fiche["engageeLe"] = maintenant;
      if (const Json* o = champDefini(c, "operateur")) fiche["operateur"] = *o;
      ecrire(f, fiche);
    }
    return {200, Json{{"engagement", {{"etat", fiche["etat"]}, {"registreAncien", ancien}}}}};
  }
  if (action == "abandonner") {
    if (declaree)
      return refus(409, "Cette chaîne est déjà déclarée close : la mise en service doit aller au bout.",
                   "deja_declaree");
    // Abandoning also works from NOUVELLE, which then writes a record that was never engaged.
    fiche["etat"] = "ABANDONNEE";
    fiche["abandonneeLe"] = maintenant;
    ecrire(f, fiche);
    return {200, Json{{"etat", "ABANDONNEE"}}};
  }
  if (!action.empty()) return refus(400, "Action inconnue : " + action + ".", "requete_illisible");
  // Without an action the request declares the chain; repeating it returns the stored record
  // unchanged, whatever the new body says.
  if (declaree) return {200, Json{{"miseEnService", fiche}}};
  if (texteDe(fiche, "etat") != "ENGAGEE")
    return refus(409, "Mise en service non engagée : engagez-la avant de déclarer la chaîne close.",
                 "non_engagee");
  // Sequences may be 0 but not negative.
  const auto ticket = entierOpt(c, "dernierTicketSeq"), z = entierOpt(c, "dernierZSeq");
  const std::string archive = texteDe(c, "archiveZipSha256");
  if (!ticket || !z || *ticket < 0 || *z < 0 || archive.empty())
    return refus(400, "Déclaration mal formée : dernier ticket, dernier Z et archive attendus.",
                 "requete_illisible");
  // Asked last, so no record changes when the archive is unknown for this shop.
  if (!archiveRecue_(commerceId, archive))
    return refus(409, "L’archive de la chaîne close n’a pas été reçue et vérifiée par le serveur.",
                 "archive_non_recue");
  fiche["etat"] = "DECLAREE";
  fiche["declareeLe"] = maintenant;
  fiche["dernierTicketSeq"] = *ticket;
  fiche["dernierZSeq"] = *z;
  fiche["archiveZipSha256"] = archive;
  // note is copied as sent, or null when absent.
  fiche["note"] = c.value("note", Json());
  ecrire(f, fiche);
  return {200, Json{{"miseEnService", fiche}}};
}

}  // namespace kivano::backoffice
