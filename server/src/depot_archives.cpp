/*
 * Keeps each fiscal archive deposit as a JSON record named by its archive id in one folder, with
 * the uploaded ZIP beside it under the same id. A deposit goes from RESERVEE (reserver) to DEPOSEE
 * once televerser has checked the bytes against the announced size and SHA-256, then to RECUE or
 * REFUSEE once confirmer has run verifierArchive and compared the manifest with the reservation.
 * Every method but the constructor takes mutex_ before reading the folder.
 */
#include "server/src/depot_archives.h"

#include <fstream>
#include <vector>

#include "core/commun/empreintes.h"
#include "core/commun/json_acces.h"
#include "core/fiscal/archive_verification.h"
#include "server/src/securite.h"

namespace kivano::backoffice {
namespace {

// Largest announced size accepted, in bytes (50 × 1024 × 1024); a larger reservation gets 413.
constexpr int64_t kTailleMax = 52428800;

ReponseDepot refus(int statut, const std::string& message) { return {statut, Json{{"error", message}}}; }

// True only for exactly n characters from 0-9 and a-f, so uppercase or a wrong length fails.
bool hexMinusculeDe(const std::string& s, size_t n) {
  if (s.size() != n) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

}  // namespace

DepotArchives::DepotArchives(std::filesystem::path dossier) : dossier_(std::move(dossier)) {
  std::filesystem::create_directories(dossier_);
}

std::optional<Json> DepotArchives::lire(const std::string& id) {
  // Only a 32-character lowercase hex id is looked up, so the id names a file directly inside the
  // folder.
  if (!hexMinusculeDe(id, 32)) return std::nullopt;
  std::ifstream in(dossier_ / (id + ".json"));
  if (!in) return std::nullopt;
  // Parsing without exceptions turns a corrupt or partly written file into a non-object value,
  // which reads as no record.
  Json j = Json::parse(in, nullptr, false);
  return j.is_object() ? std::optional<Json>(j) : std::nullopt;
}

void DepotArchives::ecrire(const Json& fiche) {
  const auto f = dossier_ / (fiche["archiveId"].get<std::string>() + ".json");
  // The record goes to a .tmp file first and is then renamed over the old one, so it is replaced
  // in one step rather than rewritten in place.
  const auto tmp = f.string() + ".tmp";
  std::ofstream(tmp) << fiche.dump();
  std::filesystem::rename(tmp, f);
}

ReponseDepot DepotArchives::reserver(const std::string& commerceId,
                                     const std::optional<std::string>& registrePoste, const Json& c,
                                     int64_t maintenant) {
  const std::string sha = texteDe(c, "zipSha256"), registre = texteDe(c, "registerId"),
                    chainId = texteDe(c, "chainId"), manifeste = texteDe(c, "manifestHash");
  const auto taille = entierOpt(c, "tailleOctets");
  const auto seq = entierOpt(c, "archiveSeq");
  if (!hexMinusculeDe(sha, 64) || !hexMinusculeDe(chainId, 64) || !hexMinusculeDe(manifeste, 64))
    return refus(400,
                 "Empreinte mal formée ou hors alphabet (64 caractères hexadécimaux minuscules attendus).");
  if (!taille || *taille <= 0 || !seq || *seq < 1 || registre.empty())
    return refus(400, "Réservation mal formée : taille, numéro d’archive et registre sont attendus.");
  if (*taille > kTailleMax) return refus(413, "Archive trop volumineuse pour la sauvegarde en ligne.");
  // When the caller's credential is tied to a register, the archive must announce that same
  // register; without one any register is accepted.
  if (registrePoste && *registrePoste != registre)
    return refus(409, "Cette archive n’est pas celle du registre de ce poste.");
  std::lock_guard<std::mutex> v(mutex_);
  Json existante;
  std::vector<std::string> memePosition;
  // One pass over this shop's records: a record with the same ZIP digest is the reservation to
  // reuse, and a received archive at the same chain and sequence number but another digest is
  // noted as a conflict.
  for (const auto& e : std::filesystem::directory_iterator(dossier_)) {
    if (e.path().extension() != ".json") continue;
    auto f = lire(e.path().stem().string());
    if (!f || texteDe(*f, "commerceId") != commerceId) continue;
    if (texteDe(*f, "zipSha256") == sha)
      existante = *f;
    else if (texteDe(*f, "chainId") == chainId && entierOpt(*f, "archiveSeq") == seq &&
             texteDe(*f, "etat") == "RECUE")
      memePosition.push_back(texteDe(*f, "zipSha256"));
  }
  Json r;
  // Reserving the same digest again returns the earlier id; dejaDepose is true only once that
  // record is RECUE, so a reservation not yet confirmed can be uploaded again.
  if (existante.is_object()) {
    r = {{"archiveId", existante["archiveId"]}, {"dejaDepose", texteDe(existante, "etat") == "RECUE"}};
  } else {
    Json fiche = c;
    // The id must be 32 lowercase hex characters, the only form lire accepts, or the record could
    // not be read back.
    fiche["archiveId"] = hexAleatoire(16);
    fiche["commerceId"] = commerceId;
    fiche["etat"] = "RESERVEE";
    fiche["reserveeLe"] = maintenant;
    ecrire(fiche);
    r = {{"archiveId", fiche["archiveId"]}, {"dejaDepose", false}};
  }
  if (!r["dejaDepose"].get<bool>())
    r["urlSignee"] = "/api/pos/archives/televerser/" + r["archiveId"].get<std::string>();
  // The conflict lists the digests already received at this position plus the new one: one
  // received archive at sequence 5 and a new digest give two entries.
  if (!memePosition.empty()) {
    memePosition.push_back(sha);
    r["conflit"] = {{"archiveSeq", *seq}, {"empreintes", memePosition}};
  }
  return {200, r};
}

ReponseDepot DepotArchives::televerser(const std::string& id, const std::string& octets, int64_t maintenant) {
  std::lock_guard<std::mutex> v(mutex_);
  auto f = lire(id);
  if (!f) return refus(404, "Adresse de dépôt inconnue ou expirée.");
  if (texteDe(*f, "etat") == "RECUE") return refus(409, "Archive déjà reçue.");
  if (static_cast<int64_t>(octets.size()) != entierOu(*f, "tailleOctets", -1))
    return refus(400, "taille divergente : " + std::to_string(octets.size()) + " octets reçus pour " +
                          valeurEnTexteDe(*f, "tailleOctets") + " annoncés.");
  if (sha256Hex(octets) != texteDe(*f, "zipSha256"))
    return refus(400, "empreinte divergente : fichier reçu altéré.");
  const auto zip = dossier_ / (id + ".zip");
  // The ZIP is written before the record moves to DEPOSEE, the state confirmer needs before it
  // reads the file.
  std::ofstream(zip, std::ios::binary).write(octets.data(), static_cast<std::streamsize>(octets.size()));
  (*f)["etat"] = "DEPOSEE";
  (*f)["deposeeLe"] = maintenant;
  ecrire(*f);
  return {200, Json{{"etat", "DEPOSEE"}}};
}

ReponseDepot DepotArchives::confirmer(const std::string& commerceId, const Json& c, int64_t maintenant) {
  std::lock_guard<std::mutex> v(mutex_);
  auto f = lire(texteDe(c, "archiveId"));
  if (!f || texteDe(*f, "commerceId") != commerceId) return refus(404, "Archive inconnue.");
  if (texteDe(c, "zipSha256") != texteDe(*f, "zipSha256")) return refus(409, "empreinte divergente.");
  if (texteDe(*f, "etat") == "RECUE") return {200, Json{{"etat", "RECUE"}}};
  if (texteDe(*f, "etat") != "DEPOSEE")
    return {200, Json{{"etat", texteDe(*f, "etat")}, {"raison", "fichier pas encore déposé"}}};
  // The server's own reading: the archive must verify, and be the one announced.
  const VerificationArchive ver = verifierArchive(dossier_ / (texteDe(*f, "archiveId") + ".zip"));
  std::vector<std::string> anomalies = ver.textes();
  // Each of these five fields, read from the manifest inside the ZIP, must match as text the value
  // the till gave at reservation; any difference is an anomaly.
  for (const char* champ : {"manifestHash", "chainId", "archiveSeq", "prevArchiveHash", "registerId"})
    if (valeurEnTexteDe(ver.manifeste, champ) != valeurEnTexteDe(*f, champ))
      anomalies.push_back(std::string("manifeste : ") + champ + " ≠ réservation");
  // Any anomaly from the verification or the comparison marks the record REFUSEE, keeps the list
  // in it and answers 422 naming the first one.
  if (!anomalies.empty()) {
    (*f)["etat"] = "REFUSEE";
    (*f)["anomalies"] = anomalies;
    ecrire(*f);
    return {422, Json{{"error", "Archive refusée : " + anomalies.front()},
                      {"etat", "REFUSEE"},
                      {"anomalies", anomalies}}};
  }
  (*f)["etat"] = "RECUE";
  (*f)["recueLe"] = maintenant;
  ecrire(*f);
  return {200, Json{{"etat", "RECUE"}}};
}

ReponseDepot DepotArchives::etats(const std::string& commerceId, const Json& c) {
  std::lock_guard<std::mutex> v(mutex_);
  Json observations = Json::array();
  const Json* empreintes = champDefini(c, "empreintes");
  if (!empreintes || !empreintes->is_array() || empreintes->size() > 100)
    return refus(400, "Liste d’empreintes attendue (100 au plus).");
  for (const auto& e : std::filesystem::directory_iterator(dossier_)) {
    if (e.path().extension() != ".json") continue;
    auto f = lire(e.path().stem().string());
    if (!f || texteDe(*f, "commerceId") != commerceId) continue;
    // Only digests that have a record of this shop produce an observation; an unknown digest is
    // simply absent from the answer.
    for (const auto& s : *empreintes)
      if (s.is_string() && s.get<std::string>() == texteDe(*f, "zipSha256"))
        observations.push_back({{"zipSha256", (*f)["zipSha256"]},
                                {"aEteRecue", texteDe(*f, "etat") == "RECUE"},
                                {"recueLe", f->value("recueLe", Json())},
                                {"etatCourant", (*f)["etat"]}});
  }
  return {200, Json{{"observations", observations}}};
}

bool DepotArchives::recue(const std::string& commerceId, const std::string& zipSha256) {
  std::lock_guard<std::mutex> v(mutex_);
  for (const auto& e : std::filesystem::directory_iterator(dossier_)) {
    if (e.path().extension() != ".json") continue;
    auto f = lire(e.path().stem().string());
    if (f && texteDe(*f, "commerceId") == commerceId && texteDe(*f, "zipSha256") == zipSha256 &&
        texteDe(*f, "etat") == "RECUE")
      return true;
  }
  return false;
}

}  // namespace kivano::backoffice
