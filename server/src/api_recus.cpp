// E-mail receipts: a till asks the back office to mail a ticket to a
// customer. Each request is mailed once, by the till's request id.
#include "core/commun/adresse_courriel.h"
#include "core/commun/console.h"
#include "core/commun/json_acces.h"
#include "server/src/api.h"

namespace kivano::backoffice {
namespace {

// Cap on both the lines and the payments of one ticket, checked in defautTicket.
constexpr size_t kLignesMax = 1000;

// Formats signed cents with a comma decimal: -1205 gives "-12,05 €" and 5 gives "0,05 €". The
// magnitude is taken in unsigned arithmetic, so even the most negative int64 can be negated.
std::string euros(int64_t cents) {
  const bool negatif = cents < 0;
  const uint64_t v = negatif ? 0 - static_cast<uint64_t>(cents) : static_cast<uint64_t>(cents);
  std::string c = std::to_string(v % 100);
  if (c.size() < 2) c = "0" + c;
  return (negatif ? "-" : "") + std::to_string(v / 100) + "," + c + " €";
}

// Integers print as they are, and floats have '.' replaced by ',' (1.5 gives "1,5"). A missing or
// non-numeric quantity prints as "1".
std::string quantite(const Json& q) {
  if (q.is_number_integer()) return std::to_string(q.get<int64_t>());
  if (q.is_number_float()) {
    std::string s = q.dump();
    for (char& c : s)
      if (c == '.') c = ',';
    return s;
  }
  return "1";
}

// Why the ticket cannot be mailed; empty when it can.
std::string defautTicket(const Json& t) {
  // These checks are what let composer index "lines" and "payments" and iterate over them without
  // testing them again.
  if (!t.is_object()) return "ticket manquant";
  if (texteOuEntierDe(t, "number").empty()) return "numéro de ticket manquant";
  if (!valeurOuNul(t, "total_cents").is_number_integer()) return "total manquant";
  const Json& lignes = valeurOuNul(t, "lines");
  const Json& paiements = valeurOuNul(t, "payments");
  if (!lignes.is_array() || lignes.size() > kLignesMax) return "lignes illisibles";
  if (!paiements.is_array() || paiements.size() > kLignesMax) return "paiements illisibles";
  for (const Json& l : lignes)
    if (!l.is_object() || !valeurOuNul(l, "total_cents").is_number_integer()) return "ligne illisible";
  for (const Json& p : paiements)
    if (!p.is_object() || !valeurOuNul(p, "amount_cents").is_number_integer()) return "paiement illisible";
  return {};
}

// Builds the plain-text body: a header with the number, the date and the shop name when there is
// one, then one line per article, the total, one line per payment, and the hash only when the
// ticket carries one.
Courriel composer(const std::string& boutique, const std::string& adresse, const Json& t) {
  std::string texte = "Bonjour,\n\nVoici votre ticket " + texteOuEntierDe(t, "number") + " du " +
                      texteDe(t, "date") + (boutique.empty() ? "" : " chez " + boutique) + ".\n\n";
  for (const Json& l : t["lines"])
    texte += quantite(valeurOuNul(l, "qty")) + " × " + texteDe(l, "label") + " : " +
             euros(entierOu(l, "total_cents")) + "\n";
  texte += "\nTotal : " + euros(entierOu(t, "total_cents")) + "\n";
  for (const Json& p : t["payments"])
    texte += texteDe(p, "method") + " : " + euros(entierOu(p, "amount_cents")) + "\n";
  if (!texteDe(t, "hash").empty()) texte += "\nEmpreinte : " + texteDe(t, "hash") + "\n";
  texte += "\nMerci de votre visite.\n";
  return Courriel{adresse, "Votre ticket " + texteOuEntierDe(t, "number"), texte};
}

}  // namespace

ReponseApi ApiPos::envoyerRecu(const Contexte& ctx, const Json& corps) {
  // The address and the ticket are validated before anything else, so a malformed request never
  // reaches the dedupe lookup or the mailer.
  const auto adresse = normaliserAdresseCourriel(texteDe(corps, "email"));
  if (!adresse) return erreurApi(400, "Adresse e-mail invalide.", "email_invalide");
  const Json& ticket = valeurOuNul(corps, "ticket");
  if (const std::string defaut = defautTicket(ticket); !defaut.empty())
    return erreurApi(400, "Ticket illisible : " + defaut + ".", "requete_illisible");
  const std::string id = texteDe(corps, "id");
  if (id.size() > 400) return erreurApi(400, "Identifiant de demande trop long.", "requete_illisible");
  ReponseApi r;
  // With an id, a request already recorded is answered as a success flagged "already" and is not
  // mailed again. Without an id nothing is deduplicated, and each call sends.
  if (!id.empty() && st_.recuEmail(ctx.commerce.id, id)) {
    r.corps = Json{{"success", true}, {"already", true}};
    return r;
  }
  // Any exception from the mailer is logged and turned into a 502, and nothing is recorded, so a
  // retry with the same id sends again.
  try {
    courriels_->envoyer(composer(ctx.commerce.nom, *adresse, ticket));
  } catch (const std::exception& e) {
    consoleErreur("recus", e.what());
    return erreurApi(502, "Le ticket n’a pas pu être envoyé par e-mail. La caisse réessaiera.",
                     "envoi_impossible");
  }
  // The record is written only after a successful send and keeps the address and the ticket with
  // the current clock time.
  if (!id.empty())
    st_.ecrireRecuEmail(ctx.commerce.id, id, {{"email", *adresse}, {"ticket", ticket}}, horloge_());
  r.corps = Json{{"success", true}};
  return r;
}

}  // namespace kivano::backoffice
