// Credit notes and the refund lock on the back-office server: the tills send
// their notes and pull the shop's, a note of another shop is consumed here,
// a gift card is cancelled here, and one till at a time refunds a sale.
#include <regex>
#include <set>

#include "core/commun/horloge.h"
#include "core/commun/json_acces.h"
#include "server/src/api.h"
#include "server/src/securite.h"

namespace kivano::backoffice {
namespace {

// Caps the notes in one push; a longer list is refused whole with 400 before any transaction
// starts.
constexpr size_t kAvoirsParEnvoi = 500;
// A refund lock lasts two minutes: one set at time t holds until t + 120 000 ms, after which any
// other till may take it.
constexpr int64_t kDureeVerrouMs = 120'000;

bool codeValide(const std::string& c) {
  // regex_match must cover the whole string, so the code is exactly "BON-", four characters, "-",
  // four characters, each from the listed set; lower case or extra characters fail.
  static const std::regex forme("BON-[346789ABCDEFGHJKMNPQRTVWXY]{4}-[346789ABCDEFGHJKMNPQRTVWXY]{4}");
  return std::regex_match(c, forme);
}

// The ref is the idempotency key of a consumption or cancellation: 1 to 200 characters.
bool refValide(const std::string& r) { return !r.empty() && r.size() <= 200; }

// A note counts as a gift card when its carteCadeau flag is set or its origine.type is
// "carte_cadeau"; only cards get the expiry check on consumption, and only cards can be cancelled.
bool estCarte(const Json& a) {
  return booleenOu(a, "carteCadeau") || texteDe(valeurOuNul(a, "origine"), "type") == "carte_cadeau";
}

// Empty when the till's post has no registerId.
std::string registreDuPoste(const ApiPos::Contexte& ctx) { return ctx.poste.registerId.value_or(""); }

ReponseApi ok(Json corps) {
  ReponseApi r;
  r.corps = std::move(corps);
  return r;
}

// The balance only goes down and a closed note stays closed, whatever order the tills report in.
Json fusionner(const Json& stocke, const Json& recu) {
  // Every field other than the balance and the status comes from the received copy.
  Json r = recu;
  // Example: stored balance 2000, received 3000 gives 2000, so a late report from a till that saw
  // less spending cannot raise the balance.
  r["soldeCents"] = std::min(entierOu(stocke, "soldeCents"), entierOu(recu, "soldeCents"));
  const std::string s = texteDe(stocke, "statut");
  // A stored terminal status wins over whatever the till sends.
  if (s == "annule" || s == "utilise") r["statut"] = s;
  // Once active on the server, a note cannot fall back to pending.
  if (s == "actif" && texteDe(recu, "statut") == "en_attente") r["statut"] = "actif";
  // Example: stored 1000 actif, received 0 actif gives 0 and "utilise".
  if (entierOu(r, "soldeCents") == 0 && texteDe(r, "statut") == "actif") r["statut"] = "utilise";
  return r;
}

}  // namespace

// Each note is judged on its own: a bad one is listed in refuses and the rest of the batch still
// goes through, all inside one transaction.
ReponseApi ApiPos::recevoirAvoirs(const Contexte& ctx, const Json& corps) {
  const Json& avoirs = valeurOuNul(corps, "avoirs");
  if (!avoirs.is_array()) return erreurApi(400, "avoirs doit être une liste.", "requete_illisible");
  if (avoirs.size() > kAvoirsParEnvoi)
    return erreurApi(400, "Trop d’avoirs dans un envoi (" + std::to_string(kAvoirsParEnvoi) + " au plus).",
                     "requete_illisible");
  static const std::set<std::string> statuts = {"actif", "utilise", "annule", "en_attente"};
  const int64_t maintenant = horloge_();
  Json recus = Json::array(), refuses = Json::array();
  st_.enTransaction([&] {
    for (const Json& a : avoirs) {
      const std::string code = texteDe(a, "code");
      const auto montant = entierOpt(a, "montantCents");
      const auto solde = entierOpt(a, "soldeCents");
      // A note is kept only if it has a readable code, a non-empty id, an amount above 0, a
      // balance between 0 and that amount, and a known status; a refused one is reported by its
      // code as sent, even an unreadable one.
      if (!codeValide(code) || texteDe(a, "id").empty() || !montant || *montant <= 0 || !solde ||
          *solde < 0 || *solde > *montant || !statuts.count(texteDe(a, "statut"))) {
        refuses.push_back(code);
        continue;
      }
      // The code is looked up across all shops, not only this till's.
      auto stocke = st_.avoirParCode(code);
      if (stocke && stocke->commerceId != ctx.commerce.id) {
        // A copy of another shop's note: that shop's server record decides.
        refuses.push_back(code);
        continue;
      }
      Json copie = a;
      // The owning shop is always the sending till's, whatever the payload says.
      copie["commerceId"] = ctx.commerce.id;
      if (stocke) copie = fusionner(stocke->corps, copie);
      // When the merge changes nothing, the write is skipped, so the stored note and its stored
      // time stay as they were.
      if (stocke && stocke->corps == copie) {
        recus.push_back(code);
        continue;
      }
      st_.ecrireAvoir(AvoirServeur{code, ctx.commerce.id, maintenant, copie});
      recus.push_back(code);
    }
  });
  return ok(Json{{"ok", true}, {"recus", recus}, {"refuses", refuses}});
}

ReponseApi ApiPos::tirerAvoirs(const Contexte& ctx, const RequeteApi& r) {
  int64_t depuis = 0;
  // Absent or empty means 0; otherwise only digits, at most 18, so std::stoll cannot overflow.
  if (auto it = r.parametres.find("depuis"); it != r.parametres.end() && !it->second.empty()) {
    if (it->second.size() > 18 || it->second.find_first_not_of("0123456789") != std::string::npos)
      return erreurApi(400, "depuis doit être un nombre de millisecondes.", "requete_illisible");
    depuis = std::stoll(it->second);
  }
  Json liste = Json::array();
  int64_t curseur = depuis;
  for (const AvoirServeur& a : st_.avoirsDuCommerce(ctx.commerce.id, depuis)) {
    liste.push_back(a.corps);
    // The cursor is the latest update time seen, sent as a string. Example: depuis 5000 and notes
    // updated at 6000 and 7000 give "7000"; with no notes it stays 5000.
    curseur = std::max(curseur, a.majLe);
  }
  // complet turns false once 1000 or more notes come back, telling the till to pull again from
  // curseur.
  return ok(Json{{"avoirs", liste}, {"curseur", std::to_string(curseur)}, {"complet", liste.size() < 1000}});
}

// A note any till of the network may take, by its code; its customer is the
// file that absorbed the note's one when that was merged.
ReponseApi ApiPos::chercherAvoir(const Contexte&, const RequeteApi& r) {
  auto it = r.parametres.find("code");
  const std::string code = it == r.parametres.end() ? std::string() : it->second;
  if (!codeValide(code)) return erreurApi(400, "Code de bon illisible.", "requete_illisible");
  auto a = st_.avoirParCode(code);
  if (!a) return erreurApi(404, "Bon introuvable.", "bon_introuvable");
  Json note = a->corps;
  note["commerceId"] = a->commerceId;
  if (const std::string client = texteDe(note, "customerId"); !client.empty()) {
    auto f = st_.clientParId(client);
    // Follows the merge chain at most 10 hops, replacing customerId at each hop, and stops at a
    // missing or unmerged file. Example: A merged into B, B merged into C gives C.
    for (int i = 0; i < 10 && f && !texteDe(*f, "fusionnee_dans").empty(); ++i) {
      note["customerId"] = texteDe(*f, "fusionnee_dans");
      f = st_.clientParId(texteDe(*f, "fusionnee_dans"));
    }
  }
  return ok(Json{{"avoir", note}});
}

ReponseApi ApiPos::consommerAvoir(const Contexte& ctx, const Json& corps) {
  const std::string code = texteDe(corps, "code"), ref = texteDe(corps, "ref");
  const std::string reliquat = texteDe(corps, "codeReliquat");
  const auto montant = entierOpt(corps, "montantCents");
  if (!codeValide(code) || !refValide(ref) || !montant || *montant <= 0 || *montant > 1'000'000'000)
    return erreurApi(400, "Consommation illisible : code, montant et référence attendus.",
                     "requete_illisible");
  if (!reliquat.empty() && !codeValide(reliquat))
    return erreurApi(400, "Code de reliquat illisible.", "requete_illisible");
  // A ref already recorded replays its stored answer without touching the note, so a retried
  // consumption is not charged twice.
  if (auto deja = st_.operationAvoir(ref)) return ok(*deja);
  ReponseApi rep;
  st_.enTransaction([&] {
    auto a = st_.avoirParCode(code);
    if (!a) {
      rep = erreurApi(404, "Bon introuvable.", "bon_introuvable");
      return;
    }
    Json note = a->corps;
    if (texteDe(note, "statut") != "actif") {
      rep = erreurApi(409, "Ce bon n’est plus utilisable (déjà utilisé ou annulé).", "bon_inutilisable");
      return;
    }
    // Notes of another shop are accepted unless their portee is "boutique".
    if (a->commerceId != ctx.commerce.id && texteDe(note, "portee") == "boutique") {
      rep = erreurApi(403, "Ce bon n’est valable que dans la boutique qui l’a émis.", "bon_autre_boutique");
      return;
    }
    const std::string expire = texteDe(note, "expireLe");
    // The expiry is a YYYY-MM-DD string compared with today's UTC date, the first 10 characters of
    // isoUtc; a card expiring today still works.
    if (estCarte(note) && !expire.empty() && expire < isoUtc(horloge_()).substr(0, 10)) {
      rep = erreurApi(409, "Cette carte cadeau a expiré.", "carte_expiree");
      return;
    }
    const int64_t solde = entierOu(note, "soldeCents");
    // Example: balance 5000 and a request of 3000 leave 2000. With a remainder code, those 2000
    // move to a new note and the original drops to 0; without one, the original keeps 2000 and
    // stays active.
    const int64_t impute = std::min(*montant, solde);
    const int64_t reste = solde - impute;
    const int64_t maintenant = horloge_();
    Json reponse = {{"ok", true}, {"imputeCents", impute}, {"soldeCents", reste}, {"reliquatCode", nullptr}};
    if (reste > 0 && !reliquat.empty()) {
      // The remainder code must be unused; the 409 asks the till to draw another code and retry.
      if (st_.avoirParCode(reliquat)) {
        rep = erreurApi(409, "Code de reliquat déjà pris : recommencez.", "reliquat_pris");
        return;
      }
      // The remainder copies the original's other fields, then takes its own id, amounts, status
      // and origin, and belongs to the consuming till's shop even when the original came from
      // elsewhere.
      Json r = note;
      r["id"] = "avoir-srv-" + hexAleatoire(16);
      r["code"] = reliquat;
      r["montantCents"] = reste;
      r["soldeCents"] = reste;
      r["statut"] = "actif";
      r["commerceId"] = ctx.commerce.id;
      r["registerId"] = registreDuPoste(ctx);
      r["origine"] = Json{{"type", "reste"}, {"avoirCode", code}, {"ticketRef", ref}};
      st_.ecrireAvoir(AvoirServeur{reliquat, ctx.commerce.id, maintenant, r});
      reponse["reliquatCode"] = reliquat;
      reponse["reliquatId"] = r["id"];
      reponse["soldeCents"] = 0;
      note["soldeCents"] = 0;
    } else {
      note["soldeCents"] = reste;
    }
    if (entierOu(note, "soldeCents") == 0) note["statut"] = "utilise";
    // The original keeps its issuing shop.
    st_.ecrireAvoir(AvoirServeur{code, a->commerceId, maintenant, note});
    // Recorded in the same transaction as the balance change, so a retry with this ref gets this
    // very answer.
    st_.noterOperationAvoir(ref, reponse);
    rep = ok(reponse);
  });
  return rep;
}

// Only an unused card of this till's shop can be cancelled: active, with its balance still equal
// to its amount, and not past its expiry date; the answer's soldeCents is that full amount.
ReponseApi ApiPos::annulerCarte(const Contexte& ctx, const Json& corps) {
  const std::string code = texteDe(corps, "code"), ref = texteDe(corps, "ref");
  if (!codeValide(code) || !refValide(ref))
    return erreurApi(400, "Annulation illisible : code et référence attendus.", "requete_illisible");
  // Same replay rule as for a consumption: a known ref answers as before.
  if (auto deja = st_.operationAvoir(ref)) return ok(*deja);
  ReponseApi rep;
  st_.enTransaction([&] {
    auto a = st_.avoirParCode(code);
    if (!a || a->commerceId != ctx.commerce.id) {
      rep = erreurApi(404, "Carte cadeau introuvable dans cette boutique.", "bon_introuvable");
      return;
    }
    Json note = a->corps;
    if (!estCarte(note)) {
      rep = erreurApi(409, "Ce bon n’est pas une carte cadeau.", "pas_une_carte");
      return;
    }
    if (texteDe(note, "statut") != "actif" ||
        entierOu(note, "soldeCents") != entierOu(note, "montantCents")) {
      rep = erreurApi(409, "Cette carte cadeau a déjà servi : elle ne se rembourse pas.", "carte_utilisee");
      return;
    }
    const std::string expire = texteDe(note, "expireLe");
    if (!expire.empty() && expire < isoUtc(horloge_()).substr(0, 10)) {
      rep = erreurApi(409, "Cette carte cadeau a expiré : elle ne s’annule plus.", "carte_expiree");
      return;
    }
    note["statut"] = "annule";
    st_.ecrireAvoir(AvoirServeur{code, a->commerceId, horloge_(), note});
    const Json reponse = {{"ok", true}, {"soldeCents", entierOu(note, "soldeCents")}};
    st_.noterOperationAvoir(ref, reponse);
    rep = ok(reponse);
  });
  return rep;
}

ReponseApi ApiPos::verrouRemboursement(const Contexte& ctx, const std::string& methode, const Json& corps) {
  // "REG-", 24 lower-case hex characters, "#", then 1 to 18 digits.
  static const std::regex forme("REG-[0-9a-f]{24}#[0-9]{1,18}");
  const std::string origine = texteDe(corps, "origin_ref");
  if (!std::regex_match(origine, forme))
    return erreurApi(400, "origin_ref attendu sous la forme {caisse}#{numéro}.", "requete_illisible");
  const std::string moi = registreDuPoste(ctx);
  const int64_t maintenant = horloge_();
  ReponseApi rep;
  st_.enTransaction([&] {
    auto v = st_.verrouRemboursement(origine);
    // The lock is held against this till only when another register owns it and it has not
    // expired; this till's own lock, or an expired one, is free.
    const bool pris = v && v->expireLe > maintenant && v->registerId != moi;
    if (methode == "DELETE") {
      // DELETE removes only a free lock and reports whether it did; another till's live lock is
      // left in place and released is false.
      if (v && !pris) st_.leverVerrouRemboursement(origine);
      rep = ok(Json{{"ok", true}, {"released", v && !pris}});
      return;
    }
    if (pris) {
      rep = erreurApi(409, "Une autre caisse est en train de rembourser ce ticket", "verrou_pris");
      rep.corps["caisse"] = v->registerId;
      return;
    }
    // Any other method takes or renews the lock; calling again from the same till pushes the end
    // back another two minutes.
    const int64_t fin = maintenant + kDureeVerrouMs;
    st_.poserVerrouRemboursement(VerrouRemboursement{origine, ctx.commerce.id, moi, fin});
    rep = ok(Json{{"granted", true}, {"expireAt", isoUtc(fin)}});
  });
  return rep;
}

}  // namespace kivano::backoffice
