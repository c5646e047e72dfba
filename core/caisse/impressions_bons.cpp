/*
 * Prints the voucher of a stored credit note and lists the notes a ticket issued. The "bon"
 * fabrique loads the note by id and, for a refund's note, resolves the originating sale's shown
 * number. It then converts the note with bonImprimable and prints it. bonsDuTicket gathers notes a
 * sale issued (gift cards and remainders that reference it), plus, for a refund, the notes named
 * in its payments.
 */
#include "core/caisse/impressions_bons.h"

#include <set>

#include "core/caisse/avoirs_caisse.h"
#include "core/caisse/impressions.h"
#include "core/commun/erreurs.h"
#include "core/commun/json_acces.h"
#include "core/db/magasins.h"
#include "core/etat/base_caisse.h"
#include "core/etat/caisse.h"
#include "core/vente/catalogue.h"

namespace kivano {

namespace {

// "2025-03-07T…" → "07/03/2025"; anything else stays empty.
std::string jourAffiche(const std::string& iso) {
  // Only the length and the two dashes are checked; for example "2025-03-07T10:00Z" gives
  // "07/03/2025".
  if (iso.size() < 10 || iso[4] != '-' || iso[7] != '-') return "";
  return iso.substr(8, 2) + "/" + iso.substr(5, 2) + "/" + iso.substr(0, 4);
}

// The shown number of the sale a refund's note comes from ("{registerId}#{sequence}").
std::string numeroDeLaVente(Caisse& c, const std::string& ref) {
  // The ref is split at its last '#': "R1#42" gives register "R1" and sequence 42. With no '#', or
  // no number after it, the ref is shown as is.
  const auto diese = ref.rfind('#');
  if (diese == std::string::npos) return ref;
  const std::string registre = ref.substr(0, diese);
  int64_t seq = 0;
  try {
    seq = std::stoll(ref.substr(diese + 1));
  } catch (const std::exception&) {
    return ref;
  }
  std::string jour;
  // Tickets are looked up by sequence alone, and the match is used only when its register equals
  // the ref's.
  if (auto t = baseDeLaCaisse(c).get(magasins::TICKETS, Json(seq));
      t && texteDe(*t, "registerId") == registre)
    jour = texteDe(*t, "businessDate");
  // Without a known day the number falls back to "R1-42"; otherwise numeroTicketAffiche formats it
  // with the day.
  return jour.empty() ? registre + "-" + std::to_string(seq) : numeroTicketAffiche(registre, jour, seq);
}

DocumentImprime bon(Caisse& c, const Json& a, const ReglagesImpression& reglages) {
  const std::string id = texteDe(a, "avoirId");
  if (id.empty()) throw ErreurMetier("Bon à imprimer non indiqué.");
  auto avoir = baseDeLaCaisse(c).get(magasins::AVOIRS, Json(id));
  // A stored value that is not an object is refused like a missing note.
  if (!avoir || !avoir->is_object())
    throw ErreurMetier("Bon introuvable sur cette caisse : rien n'est imprimé.");
  const Json& origine = valeurOuNul(*avoir, "origine");
  std::string vente;
  // Only a refund's note with a ticket ref gets a sale number. Any other note passes an empty one,
  // which bonImprimable turns into "retour sans ticket" for refunds.
  if (texteDe(origine, "type") == "retour" && !texteDe(origine, "ticketRef").empty())
    vente = numeroDeLaVente(c, texteDe(origine, "ticketRef"));
  return DocumentImprime{imprimerBon(bonImprimable(*avoir, vente, reglages.shopName), reglages)};
}

// The notes a ticket issued: gift cards sold and remainders of the notes it
// spent for a sale, the credit notes paid out for a refund.
Json bonsDuTicket(Caisse& c, const Json& a) {
  const auto seq = entierOpt(a, "sequenceNumber");
  if (!seq) throw ErreurMetier("Numéro de ticket illisible.");
  BaseLocale& b = baseDeLaCaisse(c);
  const auto t = getTicket(b, *seq);
  if (!t) throw ErreurMetier("Ticket n° " + std::to_string(*seq) + " introuvable sur cette caisse.");
  // The same "{registerId}#{sequence}" form that notes store in origine.ticketRef.
  const std::string ref = texteDe(*t, "registerId") + "#" + std::to_string(*seq);
  std::set<std::string> verses;
  // For a refund, each payment's instrumentRef is the id of a note paid out, collected in a set.
  if (texteDe(*t, "ticketType") == "REFUND")
    for (const Json& p : valeurOuNul(*t, "payments").is_array() ? t->at("payments") : Json::array())
      if (!texteDe(p, "instrumentRef").empty()) verses.insert(texteDe(p, "instrumentRef"));
  Json r = Json::array();
  for (const Json& n : tousLesAvoirs(b)) {
    const Json& o = valeurOuNul(n, "origine");
    // A note counts as issued by the sale when it references this ticket and is a gift card or a
    // remainder.
    const bool emisParLaVente = texteDe(o, "ticketRef") == ref &&
                                (texteDe(o, "type") == "carte_cadeau" || texteDe(o, "type") == "reste");
    if (!emisParLaVente && !verses.count(texteDe(n, "id"))) continue;
    r.push_back(Json{{"id", valeurOuNul(n, "id")},
                     {"code", valeurOuNul(n, "code")},
                     {"carteCadeau", booleenOu(n, "carteCadeau")},
                     {"soldeCents", valeurOuNul(n, "soldeCents")},
                     {"statut", valeurOuNul(n, "statut")}});
  }
  return r;
}

}  // namespace

BonImprimable bonImprimable(const Json& avoir, const std::string& numeroVente,
                            const std::string& nomBoutique) {
  BonImprimable b;
  const Json& origine = valeurOuNul(avoir, "origine");
  const std::string type = texteDe(origine, "type");
  // The gift card flag wins over the origin type; for example, a "reste" note flagged carteCadeau
  // prints as "cadeau".
  b.nature = booleenOu(avoir, "carteCadeau") ? "cadeau" : type == "reste" ? "reliquat" : "avoir";
  // What is left on the note is what the voucher is worth.
  b.montantCents = entierOuTexteEntierOpt(avoir, "soldeCents").value_or(entierOu(avoir, "montantCents"));
  b.code = texteDe(avoir, "code");
  b.numero = entierOu(avoir, "numero");
  // A gift card sold gets no origin label at all.
  if (type == "reste")
    b.origineLabel = "Reliquat du bon " + texteDe(origine, "avoirCode");
  else if (type == "geste")
    b.origineLabel = "Geste commercial";
  else if (type == "retour")
    b.origineLabel =
        numeroVente.empty() ? "Avoir — retour sans ticket" : "Avoir — retour du ticket " + numeroVente;
  else if (type != "carte_cadeau")
    b.origineLabel = "Avoir";
  b.emisLe = jourAffiche(texteDe(avoir, "createdAt"));
  b.valableJusquau = texteDe(avoir, "expireLe");
  // Any non-null customerId makes the voucher named.
  b.nominatif = !valeurOuNul(avoir, "customerId").is_null();
  // The scope defaults to "enseigne"; the shop's name is printed only for scope "boutique".
  b.portee = texteDe(avoir, "portee", "enseigne");
  if (b.portee == "boutique") b.nomBoutique = nomBoutique;
  return b;
}

void enregistrerImpressionsBons(Caisse& caisse) {
  enregistrerImpression(caisse, DOCUMENT_BON, bon);
  Caisse* c = &caisse;
  caisse.actions.enregistrer("bonsDuTicket", [c](const Json& a) { return bonsDuTicket(*c, a); });
}

}  // namespace kivano
