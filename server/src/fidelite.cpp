/*
 * Manages a shop's loyalty customer files in Stockage: creating and editing them, crediting sales
 * and compensating credits, merging two files, importing a CSV, and reading or setting the loyalty
 * programme. Creation, edits, credits, compensations and merges each run inside st.enTransaction,
 * so a duplicate check or balance read goes with the write it guards. A credit or compensation is
 * stored with its response under the till's pos_ref, and a repeated pos_ref returns that response
 * marked idempotent. A merged file points through fusionnee_dans to the kept file, and credits
 * sent to it follow that link.
 */
#include "server/src/fidelite.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <vector>

#include "core/commun/erreurs.h"
#include "core/commun/horloge.h"
#include "server/src/administration.h"
#include "server/src/securite.h"

namespace kivano::backoffice {
namespace {

// 32 symbols without I, O, 0 and 1, so a byte taken modulo 32 picks each of them equally often.
constexpr const char* kAlphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
constexpr size_t kCsvLignesMax = 200'000;

std::string texte(const Json& o, const char* cle) {
  auto it = o.find(cle);
  return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}
// Integers are read as they are, other numbers rounded to the nearest (2.6 gives 3), and a missing
// or non-numeric value gives 0.
int64_t entier(const Json& o, const char* cle) {
  auto it = o.find(cle);
  if (it == o.end()) return 0;
  if (it->is_number_integer()) return it->get<int64_t>();
  if (it->is_number()) return static_cast<int64_t>(std::llround(it->get<double>()));
  return 0;
}

// Keeps only the digits: "+33 6 12" gives "33612".
std::string chiffres(const std::string& s) {
  std::string r;
  for (char c : s)
    if (c >= '0' && c <= '9') r += c;
  return r;
}

std::string rogne(const std::string& s) {
  const auto a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return "";
  return s.substr(a, s.find_last_not_of(" \t\r\n") - a + 1);
}

// The file with this phone in the shop, if any.
std::optional<Json> parTelephone(Stockage& st, const std::string& commerceId, const std::string& tel) {
  // Phones are compared by their digits only, so "06 12 34 56 78" matches "0612345678"; only the
  // first 50 search results are checked.
  const std::string d = chiffres(tel);
  if (d.empty()) return std::nullopt;
  for (const Json& c : st.chercherClients(commerceId, d, 50))
    if (chiffres(texte(c, "telephone")) == d) return c;
  return std::nullopt;
}

// Customer ids are UUIDs: the tills check that form before asking which files left.
std::string uuidAleatoire() {
  // Index 12 is the first character of the third group, set to '4' as the version digit of a
  // random UUID; the groups are then cut 8-4-4-4-12.
  std::string h = hexAleatoire(16);
  h[12] = '4';
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" +
         h.substr(20);
}

// A new file starts with its counters at zero, a fresh card code and its creation time; callers
// add the name and phone.
Json nouvelleFiche(Stockage& st, const std::string& commerceId, const std::string& boutique,
                   int64_t maintenant) {
  return Json{{"id", uuidAleatoire()},
              {"commerce_id", commerceId},
              {"boutique", boutique},
              {"barcode", nouvelleCarte(st)},
              {"points_actuels", 0},
              {"nb_tampons", 0},
              {"recompenses_utilisees", 0},
              {"nb_visites", 0},
              {"montant_total_depense", 0},
              {"dernier_passage", nullptr},
              {"created_at", isoUtc(maintenant)},
              {"palier_actuel", nullptr}};
}

}  // namespace

// Splits one line on sep outside quotes; a doubled quote inside quotes gives one quote and each
// field is trimmed, so a; "b;c" ;"d""e" gives a, b;c and d"e.
std::vector<std::string> champsCsv(const std::string& ligne, char sep) {
  std::vector<std::string> r;
  std::string champ;
  bool guillemets = false;
  for (size_t i = 0; i < ligne.size(); ++i) {
    const char c = ligne[i];
    if (guillemets) {
      if (c == '"' && i + 1 < ligne.size() && ligne[i + 1] == '"') {
        champ += '"';
        ++i;
      } else if (c == '"') {
        guillemets = false;
      } else {
        champ += c;
      }
    } else if (c == '"') {
      guillemets = true;
    } else if (c == sep) {
      r.push_back(rogne(champ));
      champ.clear();
    } else {
      champ += c;
    }
  }
  r.push_back(rogne(champ));
  return r;
}

// 32^7 codes drawn at random: a collision is left to chance, like the ids.
std::string nouvelleCarte(Stockage&) {
  // Seven random bytes as 14 hex digits; each byte modulo 32 picks a symbol, so "ff" (255) gives
  // index 31, the symbol '9'.
  const std::string h = hexAleatoire(7);
  std::string code = "FID-";
  for (size_t i = 0; i < 7; ++i) code += kAlphabet[std::stoi(h.substr(i * 2, 2), nullptr, 16) % 32];
  return code;
}

Json programmeDuCommerce(Stockage& st, const Commerce& c) {
  // A stored programme wins; otherwise one is built from the shop's fields at one point per euro,
  // with a stamp total only for a stamp card.
  if (auto p = st.programmeFidelite(c.id)) return *p;
  return Json{{"type_programme", c.typeProgramme == "tampons" ? "tampons" : "points"},
              {"regle_points", {{"mode", "euro"}, {"ratio", 1}}},
              {"tampons_total", c.typeProgramme == "tampons" ? c.tamponsTotal : 0},
              {"tampons_recompense", ""},
              {"recompenses", c.recompenses}};
}

void fixerProgramme(Stockage& st, const std::string& commerce, const std::string& type, int tamponsTotal,
                    const std::string& recompense, double pointsParEuro, const Json& paliers) {
  const Commerce c = commerceExistant(st, commerce);
  if (type != "points" && type != "tampons") throw ErreurMetier("Type de programme : points ou tampons.");
  if (type == "tampons" && tamponsTotal <= 0)
    throw ErreurMetier("Une carte de tampons compte au moins 1 tampon.");
  // The negated test also refuses NaN, which compares false with everything.
  if (!(pointsParEuro > 0)) throw ErreurMetier("Le nombre de points par euro doit être positif.");
  // The whole programme is replaced; paliers_actifs is true only for a non-empty array of tiers,
  // and anything else stores an empty array.
  Json p = {{"type_programme", type},
            {"regle_points", {{"mode", "euro"}, {"ratio", pointsParEuro}}},
            {"tampons_total", type == "tampons" ? tamponsTotal : 0},
            {"tampons_mode", "visite"},
            {"tampons_par_visite", 1},
            {"tampons_recompense", recompense},
            {"recompenses", Json::array()},
            {"paliers", paliers.is_array() ? paliers : Json::array()},
            {"paliers_actifs", paliers.is_array() && !paliers.empty()}};
  st.ecrireProgrammeFidelite(c.id, p);
}

Json creerClient(Stockage& st, const Commerce& c, const Json& corps, int64_t maintenant) {
  const std::string prenom = rogne(texte(corps, "prenom"));
  const std::string tel = rogne(texte(corps, "telephone"));
  // A file needs a first name and a phone with at least 6 digits, whatever its spacing or
  // punctuation.
  if (prenom.empty()) throw RefusFidelite(400, "requete_invalide", "Le prénom est obligatoire.");
  if (chiffres(tel).size() < 6) throw RefusFidelite(400, "requete_invalide", "Le téléphone est obligatoire.");
  Json r;
  st.enTransaction([&] {
    // The duplicate check runs in the same transaction as the write, and a match answers 409 with
    // the existing file.
    if (auto existant = parTelephone(st, c.id, tel))
      throw RefusFidelite(409, "doublon", "Ce numéro est déjà celui d’un client.", {{"client", *existant}});
    Json f = nouvelleFiche(st, c.id, c.nom, maintenant);
    f["prenom"] = prenom;
    f["telephone"] = tel;
    for (const char* cle : {"nom", "email", "date_naissance", "code_postal", "civilite", "ville", "notes"})
      if (!rogne(texte(corps, cle)).empty()) f[cle] = rogne(texte(corps, cle));
    // Consent is stored true only when the body holds JSON true; a missing value or a string gives
    // false.
    f["consentement_rgpd"] = corps.value("consentement_rgpd", Json(false)) == true;
    st.ecrireClient(f);
    r = f;
  });
  return Json{{"client", r}};
}

Json modifierClient(Stockage& st, const Commerce& c, const std::string& id, const Json& corps) {
  Json r;
  st.enTransaction([&] {
    auto f = st.clientParId(id);
    // The merged test comes before the deleted one because fusionnerClients sets deleted_at on the
    // absorbed file too; this order answers 409 with the kept id instead of 404.
    if (f && !texte(*f, "fusionnee_dans").empty())
      throw RefusFidelite(409, "deja_fusionnee", "Cette fiche a déjà été fusionnée dans une autre.",
                          {{"garder", texte(*f, "fusionnee_dans")}});
    if (!f || !texte(*f, "deleted_at").empty())
      throw RefusFidelite(404, "client_introuvable", "Fiche client introuvable.");
    if (texte(*f, "commerce_id") != c.id)
      throw RefusFidelite(404, "hors_perimetre", "Fiche client d’une autre boutique.");
    Json g = *f;
    if (corps.contains("prenom")) {
      g["prenom"] = rogne(texte(corps, "prenom"));
      if (texte(g, "prenom").empty())
        throw RefusFidelite(400, "requete_invalide", "Le prénom est obligatoire.");
    }
    if (corps.contains("telephone")) {
      const std::string tel = rogne(texte(corps, "telephone"));
      if (chiffres(tel).size() < 6)
        throw RefusFidelite(400, "requete_invalide", "Le téléphone est obligatoire.");
      // The file's own number does not count as a duplicate, so resending the current phone is
      // accepted.
      if (auto autre = parTelephone(st, c.id, tel); autre && texte(*autre, "id") != id)
        throw RefusFidelite(409, "doublon", "Ce numéro est déjà celui d’un client.", {{"client", *autre}});
      g["telephone"] = tel;
    }
    // Only keys present in the body change; an optional field sent blank is removed rather than
    // stored empty.
    for (const char* cle : {"nom", "email", "date_naissance", "code_postal", "civilite", "ville", "notes"})
      if (corps.contains(cle)) {
        const std::string v = rogne(texte(corps, cle));
        if (v.empty())
          g.erase(cle);
        else
          g[cle] = v;
      }
    // Consent changes only when a boolean is sent; other values leave it as it was.
    if (corps.contains("consentement_rgpd") && corps["consentement_rgpd"].is_boolean())
      g["consentement_rgpd"] = corps["consentement_rgpd"];
    st.ecrireClient(g);
    r = g;
  });
  return Json{{"client", r}};
}

Json crediter(Stockage& st, const Commerce& c, const Json& corps, int64_t maintenant) {
  const std::string posRef = texte(corps, "pos_ref");
  std::string clientId = texte(corps, "client_id");
  if (posRef.empty() || clientId.empty())
    throw RefusFidelite(400, "requete_invalide", "Crédit sans pos_ref ou sans client.");
  Json reponse;
  st.enTransaction([&] {
    // A pos_ref already credited returns the stored response with idempotent set, so a till that
    // retries is not credited twice.
    if (auto deja = st.creditFidelite(posRef)) {
      reponse = *deja;
      reponse["idempotent"] = true;
      return;
    }
    std::optional<Json> f = st.clientParId(clientId);
    // A merged file's credits go to the file that absorbed it.
    for (int i = 0; i < 10 && f && !texte(*f, "fusionnee_dans").empty(); ++i)
      f = st.clientParId(texte(*f, "fusionnee_dans"));
    // After 10 links a file still pointing further carries deleted_at from its merge, so it
    // answers 404 here.
    if (!f || !texte(*f, "deleted_at").empty())
      throw RefusFidelite(404, "client_introuvable", "Fiche client introuvable.");
    if (texte(*f, "commerce_id") != c.id)
      throw RefusFidelite(404, "hors_perimetre", "Fiche client d’une autre boutique.");
    const int64_t points = entier(corps, "points"), tampons = entier(corps, "tampons");
    // The amount comes in euros and is kept in cents: 19.9 gives 1990; a missing or non-numeric
    // amount gives 0.
    const int64_t montant = static_cast<int64_t>(std::llround(
        corps.value("montant", Json(0.0)).is_number() ? corps["montant"].get<double>() * 100 : 0.0));
    Json fiche = *f;
    fiche["points_actuels"] = entier(fiche, "points_actuels") + points;
    fiche["nb_tampons"] = entier(fiche, "nb_tampons") + tampons;
    fiche["nb_visites"] = entier(fiche, "nb_visites") + 1;
    fiche["montant_total_depense"] = entier(fiche, "montant_total_depense") + montant;
    fiche["dernier_passage"] = isoUtc(maintenant);
    // Rewards used in the sale: a full stamp card each, or the reward's points,
    // taken from the balance before this sale; those the balance cannot cover are refused.
    int64_t rendues = 0, acceptees = 0;
    if (corps.contains("recompenses") && corps["recompenses"].is_object())
      rendues = std::max<int64_t>(0, entier(corps["recompenses"], "nombre"));
    if (rendues > 0) {
      const Json prog = programmeDuCommerce(st, c);
      const int64_t total = entier(prog, "tampons_total");
      if (texte(prog, "type_programme") == "tampons" && total > 0) {
        // With 23 stamps before the sale, a card of 10 and 3 rewards asked, 2 are accepted and 20
        // stamps are removed from the new total.
        acceptees = std::min(rendues, entier(*f, "nb_tampons") / total);
        fiche["nb_tampons"] = entier(fiche, "nb_tampons") - acceptees * total;
      } else {
        // The cost is that of the reward whose nom equals the sale's libelle; with no match it
        // stays 0.
        int64_t requis = 0;
        for (const Json& r : prog.value("recompenses", Json::array()))
          if (r.is_object() && texte(r, "nom") == texte(corps["recompenses"], "libelle"))
            requis = entier(r, "points_requis");
        int64_t solde = entier(*f, "points_actuels");
        // With a balance of 250, a cost of 100 and 3 asked, 2 are accepted and 200 points removed;
        // a cost of 0 accepts every one asked and removes nothing.
        while (acceptees < rendues && solde >= requis) {
          solde -= requis;
          ++acceptees;
          if (requis <= 0) {
            acceptees = rendues;
            break;
          }
        }
        fiche["points_actuels"] = entier(fiche, "points_actuels") - acceptees * requis;
      }
      fiche["recompenses_utilisees"] = entier(fiche, "recompenses_utilisees") + acceptees;
    }
    st.ecrireClient(fiche);
    Json passage = {{"c", fiche["id"]},
                    {"a", maintenant / 1000},
                    {"m", montant},
                    {"t", "achat"},
                    {"b", c.nom},
                    {"p", tampons ? tampons : points},
                    {"o", corps.value("operateur", Json())},
                    {"r", posRef},
                    {"l", corps.contains("details") && corps["details"].is_object()
                              ? corps["details"].value("lignes", Json::array())
                              : Json::array()}};
    if (corps.contains("autorise_par") && corps["autorise_par"].is_string())
      passage["ap"] = corps["autorise_par"];
    st.ajouterPassage(c.id, passage);
    reponse = {{"success", true},
               {"client_id", fiche["id"]},
               {"nb_tampons", fiche["nb_tampons"]},
               {"points_actuels", fiche["points_actuels"]},
               {"palier", fiche.value("palier_actuel", Json())},
               {"points_en_plus", 0},
               {"cadeaux_offerts", Json::array()}};
    // The counts of accepted and refused rewards are sent only when rewards were asked.
    if (rendues > 0) {
      reponse["redemption_count"] = acceptees;
      reponse["redemption_refusees"] = rendues - acceptees;
    }
    // The response is stored under pos_ref in the same transaction, and it is what a retry gets
    // back.
    st.ecrireCreditFidelite(posRef, c.id, texte(fiche, "id"), maintenant, reponse);
  });
  return reponse;
}

Json annulerCredit(Stockage& st, const Commerce& c, const Json& corps, int64_t maintenant) {
  const std::string posRef = texte(corps, "pos_ref");
  const std::string origine = texte(corps, "compense_pos_ref");
  if (posRef.empty() || origine.empty())
    throw RefusFidelite(400, "requete_invalide", "Compensation sans pos_ref ou sans crédit d’origine.");
  Json reponse;
  st.enTransaction([&] {
    if (auto deja = st.creditFidelite(posRef)) {
      reponse = *deja;
      reponse["idempotent"] = true;
      return;
    }
    // Only a credit this platform recorded can be compensated; the file is the one its client_id
    // names.
    const auto credit = st.creditFidelite(origine);
    if (!credit)
      throw RefusFidelite(409, "origine_non_creditee", "Crédit d’origine inconnu de la plateforme.");
    auto f = st.clientParId(texte(*credit, "client_id"));
    if (!f) throw RefusFidelite(404, "client_introuvable", "Fiche client introuvable.");
    Json fiche = *f;
    // Balances do not go below zero: 30 points minus 50 compensated gives 0.
    fiche["points_actuels"] = std::max<int64_t>(0, entier(fiche, "points_actuels") - entier(corps, "points"));
    fiche["nb_tampons"] = std::max<int64_t>(0, entier(fiche, "nb_tampons") - entier(corps, "tampons"));
    st.ecrireClient(fiche);
    reponse = {{"success", true},
               {"nb_tampons", fiche["nb_tampons"]},
               {"points_actuels", fiche["points_actuels"]},
               {"client_id", fiche["id"]}};
    st.ecrireCreditFidelite(posRef, c.id, texte(fiche, "id"), maintenant, reponse);
  });
  return reponse;
}

Json fusionnerClients(Stockage& st, const std::string& garder, const std::string& absorbee,
                      int64_t maintenant) {
  if (garder == absorbee) throw ErreurMetier("Une fiche ne se fusionne pas avec elle-même.");
  Json r;
  st.enTransaction([&] {
    auto g = st.clientParId(garder);
    auto a = st.clientParId(absorbee);
    if (!g || !a || !texte(*g, "deleted_at").empty()) throw ErreurMetier("Fiche client introuvable.");
    if (!texte(*a, "fusionnee_dans").empty())
      throw RefusFidelite(409, "deja_fusionnee", "Cette fiche a déjà été fusionnée dans une autre.",
                          {{"garder", texte(*a, "fusionnee_dans")}});
    // The five counters are added onto the kept file: 4 stamps kept and 3 absorbed give 7.
    for (const char* cle :
         {"points_actuels", "nb_tampons", "nb_visites", "montant_total_depense", "recompenses_utilisees"})
      (*g)[cle] = entier(*g, cle) + entier(*a, cle);
    st.ecrireClient(*g);
    (*a)["deleted_at"] = isoUtc(maintenant);
    (*a)["fusionnee_dans"] = garder;
    // The absorbed file stays, marked deleted and pointing to the kept one, which is what
    // modifierClient and crediter read; both writes share the transaction.
    st.ecrireClient(*a);
    r = {{"ok", true},
         {"garder", garder},
         {"absorbee", absorbee},
         {"apres",
          {{"nb_tampons", (*g)["nb_tampons"]},
           {"nb_visites", (*g)["nb_visites"]},
           {"montant_total_depense", (*g)["montant_total_depense"]},
           {"telephone", texte(*g, "telephone")}}},
         {"fiches", {{"garder", *g}, {"absorbee", *a}}}};
  });
  return r;
}

int importerClientsCsv(Stockage& st, const std::string& commerce, std::istream& csv, int64_t maintenant) {
  const Commerce c = commerceExistant(st, commerce);
  std::string ligne;
  if (!std::getline(csv, ligne)) throw ErreurMetier("Fichier CSV vide.");
  // A UTF-8 byte order mark before the header is dropped, or the first column name would not
  // match.
  if (ligne.rfind("\xEF\xBB\xBF", 0) == 0) ligne = ligne.substr(3);
  // The separator is ';' when the header has any, else ','; data lines are split with the same
  // one.
  const char sep = ligne.find(';') != std::string::npos ? ';' : ',';
  const auto entete = champsCsv(ligne, sep);
  auto colonne = [&](const std::string& nom) -> int {
    for (size_t i = 0; i < entete.size(); ++i)
      if (entete[i] == nom) return static_cast<int>(i);
    return -1;
  };
  if (colonne("prenom") < 0) throw ErreurMetier("Colonne « prenom » absente de l’en-tête du CSV.");
  std::vector<Json> fiches;
  size_t numero = 1;
  while (std::getline(csv, ligne)) {
    ++numero;
    if (numero > kCsvLignesMax) throw ErreurMetier("CSV trop long (plus de 200 000 lignes).");
    if (rogne(ligne).empty()) continue;
    const auto v = champsCsv(ligne, sep);
    auto val = [&](const char* nom) {
      const int i = colonne(nom);
      // A column missing from a short line reads as empty.
      return i >= 0 && static_cast<size_t>(i) < v.size() ? v[static_cast<size_t>(i)] : std::string();
    };
    Json f = Json::object();
    f["prenom"] = val("prenom");
    if (f["prenom"].get<std::string>().empty())
      throw ErreurMetier("Ligne " + std::to_string(numero) + " : prénom manquant. Rien n’a été importé.");
    for (const char* cle : {"nom", "telephone", "email"})
      if (!val(cle).empty()) f[cle] = val(cle);
    for (const char* cle : {"nb_tampons", "points_actuels"}) {
      const std::string n = val(cle);
      if (n.empty()) continue;
      // Only plain digits are accepted, so "-3" or "2.5" stops the import.
      if (n.find_first_not_of("0123456789") != std::string::npos)
        throw ErreurMetier("Ligne " + std::to_string(numero) + " : " + cle +
                           " n’est pas un nombre entier. Rien n’a été importé.");
      f[cle] = std::stoll(n);
    }
    if (!val("barcode").empty()) f["barcode"] = val("barcode");
    fiches.push_back(std::move(f));
  }
  // Every line is parsed and checked before this transaction, so one bad line leaves nothing
  // written.
  st.enTransaction([&] {
    for (const Json& lue : fiches) {
      Json f = nouvelleFiche(st, c.id, c.nom, maintenant);
      // Each line becomes a new file with a new id; its values override the fresh defaults, a
      // barcode given in the file replacing the generated one.
      for (const auto& [k, x] : lue.items()) f[k] = x;
      st.ecrireClient(f);
    }
  });
  return static_cast<int>(fiches.size());
}

}  // namespace kivano::backoffice
