/*
 * Registers four printable documents with the till's printing subsystem: the sale ticket, a test
 * ticket, a drawer pulse on request and a drawer pulse after a sale. Each handler takes the till,
 * the request arguments and the print settings, and returns a DocumentImprime that the subsystem
 * consumes: its bytes, the "rien" flag, the infos and the "apres" callback. A ticket is read from
 * the till's local TICKETS store and given units from the catalogue. Whether it prints as an
 * original or a duplicate depends on the subsystem's record of originals already printed. The
 * "apres" callback runs with the print outcome and either records the original or journals a
 * DUPLICATA entry.
 */
#include "core/caisse/impressions_vente.h"

#include "core/caisse/impressions.h"
#include "core/commun/erreurs.h"
#include "core/commun/json_acces.h"
#include "core/db/magasins.h"
#include "core/etat/base_caisse.h"
#include "core/etat/caisse.h"
#include "core/etat/droit_requis.h"
#include "core/fiscal/jet.h"
#include "core/impression/impression_ticket.h"
#include "core/impression/impressions_simples.h"
#include "core/vente/installation.h"

namespace kivano {

namespace {

// Anything that is not a positive integer is refused before the store is read, so a missing,
// textual or zero sequence number prints nothing. A stored record that is not an object counts as
// absent.
Json ticketStocke(Caisse& c, const Json& sequence) {
  if (!sequence.is_number_integer() || sequence.get<int64_t>() < 1)
    throw ErreurMetier("Numéro de ticket illisible : rien n'est imprimé.");
  auto t = baseDeLaCaisse(c).get(magasins::TICKETS, sequence);
  if (!t || !t->is_object())
    throw ErreurMetier("Ticket n° " + sequence.dump() + " introuvable sur cette caisse.");
  return *t;
}

// Looks the operator id up in the published "cashiers" array. An unknown id, or no array at all,
// gives an empty first name.
std::string prenomDuCaissier(Caisse& c, const std::string& operatorId) {
  const Json& caissiers = valeurOuNul(c.etat.lire(), "cashiers");
  if (caissiers.is_array())
    for (const Json& k : caissiers)
      if (texteDe(k, "id") == operatorId) return texteDe(k, "prenom");
  return "";
}

// Sealed lines do not carry the unit of a product sold by weight or volume:
// the catalogue gives it for the unit price line ("/ kg").
Json avecUnites(Json t, const Json& produits) {
  // Works on its own copy of the ticket. Without a "lines" array, or when the products are not an
  // array, the ticket comes back unchanged.
  Json* lignes = t.contains("lines") && t["lines"].is_array() ? &t["lines"] : nullptr;
  if (!lignes || !produits.is_array()) return t;
  for (Json& l : *lignes) {
    // A line that already has a unit keeps it. For the others, every variant of every product is
    // scanned, so if several variants share the id, the last one with a unit wins.
    if (!l.is_object() || estDefini(l, "unit")) continue;
    const std::string variante = texteDe(l, "variantId");
    for (const Json& p : produits) {
      const Json& variantes = valeurOuNul(p, "variants");
      if (!variantes.is_array()) continue;
      for (const Json& v : variantes)
        if (texteDe(v, "id") == variante && estDefini(v, "unit")) l["unit"] = v["unit"];
    }
  }
  return t;
}

// forme: "original" (a duplicate once the original has printed), "duplicata", "cadeau".
DocumentImprime ticket(Caisse& c, const Json& a, const ReglagesImpression& reglages) {
  const Json t = ticketStocke(c, valeurOuNul(a, "sequenceNumber"));
  std::string forme = texteDe(a, "forme", "original");
  if (forme != "original" && forme != "duplicata" && forme != "cadeau")
    throw ErreurMetier("Forme de ticket inconnue : « " + forme + " ».");
  // An absent amount means no change is printed (0). An amount that is present but not an integer,
  // or is negative, refuses the whole print.
  const auto rendu = entierOpt(a, "renduCents");
  if (estDefini(a, "renduCents") && (!rendu || *rendu < 0))
    throw ErreurMetier("Rendu monnaie illisible : rien n'est imprimé.");
  // The key is "registerId#sequenceNumber" (for example "R1#42"), shared with the subsystem's
  // record of printed originals.
  const std::string cle = texteDe(t, "registerId") + "#" + valeurEnTexteDe(t, "sequenceNumber");
  SousSystemeImpressions& s = impressionsDe(c);
  // A repeated "original" request is downgraded to a duplicate. The key is only noted after a
  // successful print, so an original whose print failed can still be requested again as an
  // original.
  if (forme == "original" && s.originalImprime(cle)) forme = "duplicata";

  OptionsImpressionTicket o;
  o.duplicata = forme == "duplicata";
  o.sansPrix = forme == "cadeau";
  o.renduCents = rendu.value_or(0);
  o.prenomSeul = booleenOu(c.etat.lire(), "ticketPrenomSeul");
  if (o.prenomSeul) o.prenomCaissier = prenomDuCaissier(c, texteDe(t, "operatorId"));

  DocumentImprime d{
      imprimerTicket(avecUnites(t, produitsDesLignes(c, valeurOuNul(t, "lines"))), reglages, o)};
  d.infos = Json{{"forme", forme}};
  // The callbacks run after this handler has returned, so they capture a pointer to the till; the
  // till must outlive the print job.
  Caisse* pc = &c;
  if (forme == "original") {
    d.apres = [pc, cle](bool imprime) {
      if (imprime) impressionsDe(*pc).noterOriginal(cle);
    };
  } else {
    // Duplicates and gift receipts are journalled with the ticket's sequence, hash, date, type and
    // total, whatever the print outcome; "printed" records that outcome.
    Json payload{{"forme", forme == "cadeau" ? "ticket_cadeau" : "duplicata"},
                 {"support", "thermique"},
                 {"ticketSeq", valeurOuNul(t, "sequenceNumber")},
                 {"ticketHash", valeurOuNul(t, "hash")},
                 {"businessDate", valeurOuNul(t, "businessDate")},
                 {"ticketType", valeurOuNul(t, "ticketType")},
                 {"totalCents", valeurOuNul(t, "totalCents")}};
    // The lambda is mutable so it can set "printed" on its own copy of the payload.
    d.apres = [pc, payload](bool imprime) mutable {
      payload["printed"] = imprime;
      logJet(*pc, "DUPLICATA", payload);
    };
  }
  return d;
}

// One cash payment among several is enough, so a ticket split between card and cash opens the
// drawer.
bool payeEnEspeces(const Json& ticket) {
  const Json& paiements = valeurOuNul(ticket, "payments");
  if (paiements.is_array())
    for (const Json& p : paiements)
      if (texteDe(p, "method") == "cash") return true;
  return false;
}

// After a sale: the drawer opens when a ticket was paid (partly) in cash, the
// settings ask for it and a printer is there to kick it.
DocumentImprime tiroirApresVente(Caisse& c, const Json& a, const ReglagesImpression& reglages) {
  const Json& sequences = valeurOuNul(a, "sequenceNumbers");
  // Between 1 and 100 sequence numbers are accepted; an empty list or a longer one leaves the
  // drawer shut.
  if (!sequences.is_array() || sequences.empty() || sequences.size() > 100)
    throw ErreurMetier("Tickets de la vente illisibles : le tiroir reste fermé.");
  bool especes = false;
  // payeEnEspeces is evaluated before the ||, so every listed ticket is read even after a cash one
  // is found. Any unreadable or missing ticket therefore refuses the whole request.
  for (const Json& n : sequences) especes = payeEnEspeces(ticketStocke(c, n)) || especes;
  DocumentImprime d;
  // "rien" tells the subsystem there is nothing to send: no cash, the setting is off, or no
  // printer is configured.
  if (!especes || !reglages.openDrawerOnCash || !imprimanteConfiguree(reglages)) {
    d.rien = true;
    return d;
  }
  d.octets = impulsionTiroir();
  return d;
}

}  // namespace

// Only the on-request drawer pulse checks the installed right "ouvrir_tiroir". The test ticket and
// the after-sale pulse check no right here.
void enregistrerImpressionsVente(Caisse& caisse) {
  enregistrerImpression(caisse, DOCUMENT_TICKET, ticket);
  enregistrerImpression(caisse, DOCUMENT_TEST, [](Caisse&, const Json&, const ReglagesImpression& r) {
    return DocumentImprime{imprimerTest(r)};
  });
  enregistrerImpression(caisse, DOCUMENT_TIROIR, [](Caisse& c, const Json&, const ReglagesImpression&) {
    exigerDroitInstalle(c, "ouvrir_tiroir");
    return DocumentImprime{impulsionTiroir()};
  });
  enregistrerImpression(caisse, DOCUMENT_TIROIR_ENCAISSEMENT, tiroirApresVente);
}

}  // namespace kivano
