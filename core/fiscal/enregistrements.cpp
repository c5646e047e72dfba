/*
 * Selects the fields that enter each fiscal record kind's canonical text, and assembles new
 * records from computed fields. Tickets, journal entries and manifests are rebuilt from fixed key
 * lists, so unlisted keys never reach their canonical text, while closures keep every key except
 * hash and signature. copierSiPresent and copierOuNull copy listed keys through amount
 * normalisation. champsCanoniques dispatches by domain, and texteCanoniqueDe turns the selection
 * into text. The two closure builders share construireClotureAvec, which drops empty optional
 * keys. construireEntreeJet rejects payloads whose amounts are not whole cents.
 */
#include "core/fiscal/enregistrements.h"

#include <algorithm>
#include <initializer_list>
#include <stdexcept>

#include "core/commun/erreurs.h"
#include "core/commun/json_acces.h"

namespace kivano {

namespace {

// A value under its name, amounts turned into texts.
Json normaliserChamp(const char* nom, const Json& valeur) { return normaliserMontantNomme(nom, valeur); }

// Copies the listed keys that are present (null counts as absent).
void copierSiPresent(Json& cible, const Json& source, std::initializer_list<const char*> cles) {
  // Absent and null keys are both skipped, so the result has no key for them rather than a null.
  for (const char* c : cles)
    if (estDefini(source, c)) cible[c] = normaliserChamp(c, source.at(c));
}

// Copies the listed keys, null when missing ("text or null" fields).
void copierOuNull(Json& cible, const Json& source, std::initializer_list<const char*> cles) {
  // Unlike copierSiPresent, the key always appears, so a missing customerId and an explicit null
  // give the same canonical text.
  for (const char* c : cles)
    cible[c] = estDefini(source, c) ? normaliserChamp(c, source.at(c)) : Json(nullptr);
}

// Decides which optional closure fields are dropped. Null, discarded values, empty containers,
// empty text, numeric zero and text that lireMontant reads as 0 all count as empty; booleans never
// do.
bool videOuNul(const Json& v) {
  if (v.is_null() || v.is_discarded()) return true;
  if (v.is_array() || v.is_object()) return v.empty();
  if (v.is_string()) {
    int64_t m = 0;
    return v.get_ref<const std::string&>().empty() || (lireMontant(v, m) && m == 0);
  }
  if (v.is_number()) return v == 0;
  return false;
}

}  // namespace

Json ligneCanonique(const Json& l) {
  Json r = Json::object();
  // variantId is copied raw, without amount normalisation, and stays present as null when unset.
  r["variantId"] = estDefini(l, "variantId") ? l.at("variantId") : Json(nullptr);
  copierSiPresent(r, l,
                  {"label", "qtyMilli", "unitPriceCents", "unitPriceMilliCents", "vatRatePpm",
                   "lineTotalCents", "discountCents", "discountLabel", "remiseLigneCents", "remiseLigneLabel",
                   "costCents", "giftCardIssue", "ecoTaxeCents", "formatId", "qtyBaseMilli"});
  if (estDefini(l, "acompte")) {
    const Json& a = l.at("acompte");
    // An object acompte is reduced to its three listed keys; any other value is kept as it is.
    if (a.is_object()) {
      Json ac = Json::object();
      copierSiPresent(ac, a, {"acompteId", "mouvementId", "role"});
      r["acompte"] = ac;
    } else {
      r["acompte"] = a;
    }
  }
  return r;
}

Json reglementCanonique(const Json& p) {
  Json r = Json::object();
  copierSiPresent(r, p, {"method", "amountCents", "instrumentRef", "excedentNonRenduCents"});
  return r;
}

Json totauxCanoniques(const Json& t) {
  Json r = Json::object();
  copierSiPresent(r, t, {"totalCents"});
  Json parTaux = Json::array();
  // byRate is always present, as an empty array when missing or not an array; each entry keeps
  // only its four rate keys.
  if (estDefini(t, "byRate") && t.at("byRate").is_array())
    for (const auto& e : t.at("byRate")) {
      Json x = Json::object();
      copierSiPresent(x, e, {"ratePpm", "ttcCents", "htCents", "vatCents"});
      parTaux.push_back(x);
    }
  r["byRate"] = parTaux;
  return r;
}

Json champsCanoniquesTicket(const Json& t) {
  Json r = Json::object();
  copierSiPresent(
      r, t,
      {"registerId", "sequenceNumber", "ticketType", "businessDate", "timestampUtc", "tzOffsetMin",
       "operatorId", "operatorLabel", "operatorRole", "prevHash", "softwareVersion"});
  copierOuNull(r, t, {"customerId", "originTicketId"});
  // The correction is normalised whole rather than filtered through a key list, so all its keys
  // enter the canonical text.
  if (estDefini(t, "correction")) r["correction"] = normaliserMontants(t.at("correction"));
  Json lignes = Json::array();
  // Lines and payments are always arrays in the canonical form, empty when absent.
  if (estDefini(t, "lines"))
    for (const auto& l : t.at("lines")) lignes.push_back(ligneCanonique(l));
  r["lines"] = lignes;
  // totals always appears; built from an empty object when missing, it then holds only an empty
  // byRate.
  r["totals"] = totauxCanoniques(estDefini(t, "totals") ? t.at("totals") : Json::object());
  Json reglements = Json::array();
  if (estDefini(t, "payments"))
    for (const auto& p : t.at("payments")) reglements.push_back(reglementCanonique(p));
  r["payments"] = reglements;
  return r;
}

Json champsCanoniquesJet(const Json& e) {
  Json r = Json::object();
  copierSiPresent(r, e,
                  {"registerId", "sequenceNumber", "eventType", "occurredAtUtc", "payloadCanonical",
                   "softwareVersion", "prevHash"});
  copierOuNull(r, e, {"operatorId"});
  return r;
}

Json champsCanoniquesCloture(const Json& c) {
  // Starts from a full copy, so every field of a closure, including any not listed in this file,
  // enters its canonical text.
  Json r = c;
  r.erase("hash");
  r.erase("signature");
  return r;
}

Json champsCanoniquesManifeste(const Json& m) {
  Json r = Json::object();
  copierSiPresent(r, m,
                  {"formatVersion", "registerId", "publicKeyHex", "chainId", "archiveSeq", "prevArchiveHash",
                   "createdAtUtc", "periodStartUtc", "periodEndUtc", "ticketCount", "jetCount",
                   "closureCount", "periodicCount", "contentSha256", "softwareVersion"});
  // The ticket range bounds stay as null when absent, so every manifest carries both keys.
  copierOuNull(r, m, {"ticketSeqFrom", "ticketSeqTo"});
  Json fichiers = Json::array();
  if (estDefini(m, "files"))
    for (const auto& f : m.at("files")) {
      Json x = Json::object();
      copierSiPresent(x, f, {"path", "size", "sha256"});
      fichiers.push_back(x);
    }
  r["files"] = fichiers;
  return r;
}

Json champsCanoniques(std::string_view domaine, const Json& e) {
  if (domaine == DOMAINE_TICKET) return champsCanoniquesTicket(e);
  if (domaine == DOMAINE_JET) return champsCanoniquesJet(e);
  // Daily and periodic closures use the same selection rule.
  if (domaine == DOMAINE_CLOTURE || domaine == DOMAINE_CLOTURE_PERIODIQUE) return champsCanoniquesCloture(e);
  if (domaine == DOMAINE_MANIFESTE) return champsCanoniquesManifeste(e);
  // Any other domain text throws rather than falling back to some default selection.
  throw std::invalid_argument("domaine de signature inconnu : " + std::string(domaine));
}

std::string texteCanoniqueDe(std::string_view domaine, const Json& e) {
  // Only the manifest uses the Archive refusal style; every other domain uses the Enregistrement
  // style.
  return texteCanonique(champsCanoniques(domaine, e),
                        domaine == DOMAINE_MANIFESTE ? StyleRefus::Archive : StyleRefus::Enregistrement);
}

const char* champHash(std::string_view domaine) {
  return domaine == DOMAINE_MANIFESTE ? "manifestHash" : "hash";
}

const char* champSequence(std::string_view domaine) {
  if (domaine == DOMAINE_CLOTURE || domaine == DOMAINE_CLOTURE_PERIODIQUE) return "closureSeq";
  if (domaine == DOMAINE_MANIFESTE) return "archiveSeq";
  return "sequenceNumber";
}

const char* champHashPrecedent(std::string_view domaine) {
  return domaine == DOMAINE_MANIFESTE ? "prevArchiveHash" : "prevHash";
}

namespace {
// Amounts of an event are held like ticket amounts: whole cents within 64 bits
// (an integer or its decimal text), or null; never a fraction or another type.
void verifierMontantsCharge(const Json& v) {
  // Arrays are walked element by element, so amounts nested in lists of objects are checked too.
  if (v.is_array()) {
    for (const auto& e : v) verifierMontantsCharge(e);
    return;
  }
  if (!v.is_object()) return;
  for (auto it = v.begin(); it != v.end(); ++it) {
    const Json& x = it.value();
    // Only keys recognised by estNomMontant are checked. An object under an amount name is not
    // treated as an amount and is descended into like any other value.
    if (estNomMontant(it.key()) && !x.is_object()) {
      int64_t m = 0;
      auto lisible = [&](const Json& e) { return e.is_null() || lireMontant(e, m); };
      // An array under an amount name passes only if each element is null or readable by
      // lireMontant. For example, a list of 100 and null passes, while any element lireMontant
      // rejects throws.
      bool ok = x.is_array() ? std::all_of(x.begin(), x.end(), lisible) : lisible(x);
      if (!ok)
        throw ErreurMetier("Événement refusé : le montant « " + it.key() + " » vaut " + x.dump() +
                           ", pas un nombre entier de centimes. Rien n'a été journalisé.");
      continue;
    }
    verifierMontantsCharge(x);
  }
}
}  // namespace

Json construireEntreeJet(const std::string& registerId, int64_t sequenceNumber, const std::string& eventType,
                         const std::string& occurredAtUtc, const Json& operatorId, const Json& payload,
                         const std::string& prevHash, std::string_view softwareVersion) {
  // The check runs before anything is built, so a refused payload yields no entry at all.
  verifierMontantsCharge(payload);
  return Json{{"registerId", registerId},
              {"sequenceNumber", sequenceNumber},
              {"eventType", eventType},
              {"occurredAtUtc", occurredAtUtc},
              {"operatorId", operatorId.is_string() ? operatorId : Json(nullptr)},
              {"payloadCanonical", texteCanonique(normaliserMontants(payload))},
              {"softwareVersion", std::string(softwareVersion)},
              {"prevHash", prevHash}};
}

namespace {
Json construireClotureAvec(const Json& c, std::initializer_list<const char*> toujours,
                           std::initializer_list<const char*> siNonVide) {
  Json r = Json::object();
  // Always-kept keys are copied even when zero or empty; only an absent key or a discarded value
  // is left out.
  for (const char* k : toujours)
    if (c.contains(k) && !c.at(k).is_discarded()) r[k] = normaliserChamp(k, c.at(k));
  for (const char* k : siNonVide)
    if (c.contains(k) && !videOuNul(c.at(k))) r[k] = normaliserChamp(k, c.at(k));
  // The journal anchor goes in pairs.
  if (!(estDefini(c, "jetHeadHash") && estDefini(c, "jetHeadSeq"))) {
    r.erase("jetHeadHash");
    r.erase("jetHeadSeq");
  }
  return r;
}
}  // namespace

Json construireCloture(const Json& c) {
  return construireClotureAvec(
      c,
      {"registerId",
       "kind",
       "period",
       "closureSeq",
       "createdAtUtc",
       "salesTtcCents",
       "refundsTtcCents",
       "byRate",
       "byPayment",
       "ticketCount",
       "refundCount",
       "seqFrom",
       "seqTo",
       "grandTotalSalesCents",
       "grandTotalRefundsCents",
       "headHash",
       "softwareVersion",
       "prevHash",
       "jetHeadHash",
       "jetHeadSeq"},
      {"byRateRefunds", "compteClient", "cartesCadeauVenduesTtcCents", "cartesCadeauRembourseesTtcCents",
       "indemnitesVersees", "indemnitesAnnulees"});
}

// The periodic list has no byPayment and no jetHeadHash or jetHeadSeq, so the pair erase in
// construireClotureAvec has nothing to remove here.
Json construireCloturePeriodique(const Json& c) {
  return construireClotureAvec(
      c,
      {"registerId", "kind", "period", "closureSeq", "createdAtUtc", "periodStartUtc", "periodEndUtc",
       "salesTtcCents", "refundsTtcCents", "byRate", "ticketCount", "refundCount", "grandTotalSalesCents",
       "grandTotalRefundsCents", "seqFrom", "seqTo", "headHash", "softwareVersion", "prevHash"},
      {"byRateRefunds", "zAvecTvaRetours", "compteClient", "zAvecCompteClient", "cartesCadeauVenduesTtcCents",
       "cartesCadeauRembourseesTtcCents", "indemnitesVersees", "zAvecIndemnites", "indemnitesAnnulees",
       "zAvecIndemnitesAnnulees"});
}

// A manifest is assembled with the same selection used for its canonical text, so both produce the
// same key set.
Json construireManifeste(const Json& m) { return champsCanoniquesManifeste(m); }

}  // namespace kivano
