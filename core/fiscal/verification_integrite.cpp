/*
 * Reads the fiscal stores and checks them, adding every finding to one ResultatIntegrite. Each
 * chain (tickets, daily closures, journal, training journal, periodic closures) gets its seal,
 * link and numbering checked from genesis. Closure and periodic contents are checked through
 * callbacks run after each record. Cross checks follow: closure anchors, the fiscal state's heads
 * against each chain's last record, archive chaining, and the periodic coverage of past months. A
 * faster ticket-only path starts from the last closure that seals a ticket head. A last helper
 * turns a result into an event payload.
 */
#include "core/fiscal/verification_integrite.h"

#include <algorithm>
#include <map>
#include <set>
#include <thread>

#include "core/commun/horloge.h"
#include "core/commun/json_acces.h"
#include "core/db/base_locale.h"
#include "core/db/magasins.h"
#include "core/db/meta.h"
#include "core/fiscal/canonique.h"
#include "core/fiscal/chaine.h"
#include "core/fiscal/enregistrements.h"
#include "core/fiscal/verification_clotures.h"

namespace kivano {
namespace {

using Stores = DonneesFiscales;

// The stored state wins when it is an object; otherwise the in-memory state if it is an object;
// otherwise an empty object, so later lookups never run on a non-object.
Json etatStocke(Transaction& t, const Json& enMemoire) {
  auto e = t.get(META, CLE_ETAT_FISCAL);
  return e && e->is_object() ? *e : (enMemoire.is_object() ? enMemoire : Json::object());
}

void ajouter(ResultatIntegrite& r, Json sequence, std::string_view kind, std::string detail,
             const char* chaine) {
  r.anomalies.push_back({std::move(sequence), std::string(kind), std::move(detail), chaine});
}

struct Textes {
  std::string prefixe, hash, signature, lien;
};

// Tickets get unprefixed wording. Every other name gets a prefix, and any name not listed falls to
// the periodic prefix; for example "jet" yields "JET : chaînage rompu".
Textes textesDe(const std::string& chaine) {
  Textes t;
  if (chaine == "tickets") {
    t.hash = "empreinte recalculée ≠ empreinte stockée (donnée altérée)";
    t.signature = "signature Ed25519 invalide";
    t.lien = "prevHash ne correspond pas à la tête de chaîne attendue";
    return t;
  }
  t.prefixe = chaine == "jet"            ? "JET : "
              : chaine == "jet_training" ? "JET école : "
              : chaine == "closures"     ? "clôture : "
                                         : "clôture périodique : ";
  t.hash = t.prefixe + "empreinte recalculée ≠ empreinte stockée";
  t.signature = t.prefixe + "signature Ed25519 invalide";
  t.lien = t.prefixe + "chaînage rompu";
  return t;
}

void rapporter(ResultatIntegrite& r, const char* chaine, const Textes& t,
               const std::vector<AnomalieChaine>& as) {
  for (const auto& a : as) {
    // Hash, signature and link types map to fixed texts; any other type is worded as a numbering
    // error, with "(aucune)" when no number was found.
    std::string detail = a.type == ANOMALIE_HASH        ? t.hash
                         : a.type == ANOMALIE_SIGNATURE ? t.signature
                         : a.type == ANOMALIE_CHAINE
                             ? t.lien
                             : t.prefixe + "séquence attendue " + a.attendu + ", trouvée " +
                                   (a.trouve.empty() ? "(aucune)" : a.trouve);
    ajouter(r, a.sequence, a.type, std::move(detail), chaine);
  }
}

// Seal, link and numbering of one chain, with the wording of its kind; seals
// are checked by blocks on `fils` threads, `apres` runs after each record's
// own anomalies (the closures' contents).
void verifierEnregistrements(ResultatIntegrite& r, const char* chaine,
                             const std::vector<Json>& enregistrements, VerificateurChaine v,
                             std::string_view domaine, const std::string& cle,
                             const OptionsVerification& o = {},
                             const std::function<void(const Json&)>& apres = {},
                             std::span<const std::string> textes = {}) {
  const Textes t = textesDe(chaine);
  // Records are handled in blocks of 4096: a block's seals are checked on `fils` threads, then
  // reported in order. With 10000 records the blocks are 0–4096, 4096–8192 and 8192–10000, and
  // progression is called at 4096, 8192 and 10000.
  constexpr size_t kBloc = 4096;
  const unsigned fils = std::max(1u, o.fils);
  for (size_t debut = 0; debut < enregistrements.size(); debut += kBloc) {
    const size_t fin = std::min(enregistrements.size(), debut + kBloc);
    const auto sceaux =
        verifierSceaux(domaine, std::span<const Json>(enregistrements).subspan(debut, fin - debut), cle, fils,
                       textes.size() == enregistrements.size() ? textes.subspan(debut, fin - debut)
                                                               : std::span<const std::string>());
    for (size_t i = debut; i < fin; ++i) {
      // `v` carries the expected link and number from one record to the next, so records must come
      // in chain order; `apres` sees each record only after its own seal and link findings.
      rapporter(r, chaine, t, v.suivantAvecSceau(enregistrements[i], sceaux[i - debut]));
      if (apres) apres(enregistrements[i]);
    }
    if (o.progression) o.progression(chaine, fin, enregistrements.size());
  }
  // Every record of the chain counts as checked, including those that produced anomalies.
  r.verifies += enregistrements.size();
}

// One register per ticket chain; false when several were found (the only anomaly then).
bool unSeulRegistre(ResultatIntegrite& r, const std::vector<Json>& tickets) {
  // A ticket with no readable registerId counts as "(absent)", so a mix of absent and present ids
  // is reported as two registers; an empty list passes.
  std::set<std::string> registres;
  for (const auto& t : tickets) {
    const bool lisible = t.is_object() && t.contains("registerId") && t.at("registerId").is_string();
    registres.insert(lisible ? t.at("registerId").get<std::string>() : "(absent)");
  }
  if (registres.size() <= 1) return true;
  std::string liste;
  for (const auto& id : registres) liste += (liste.empty() ? "" : ", ") + id;
  ajouter(r, nullptr, "multiple_registers",
          "registres multiples dans une même chaîne (" + liste + ") — restauration croisée / fork suspecté",
          "tickets");
  // The tickets still count as checked even though their seals are skipped in this case.
  r.verifies += tickets.size();
  return false;
}

struct Tete {
  const char* nom;
  const char* champSeqEtat;
  const char* champHashEtat;
  const std::vector<Json>* enregistrements;
  const char* champSeq;
  const char* champHash;
  bool toujours;  // checked even when the state does not carry it
};

// The heads of the fiscal state against the last stored record of each chain
// (an empty chain is number 0 with the genesis hash).
void verifierTete(ResultatIntegrite& r, const Json& etat, const Tete& t) {
  // When `toujours` is false, a state that lacks the sequence field is not compared at all.
  if (!t.toujours && !(etat.is_object() && etat.contains(t.champSeqEtat))) return;
  // A missing number reads as 0 and a missing hash as the genesis hash, so a state with neither
  // matches an empty chain.
  const int64_t annonce = entierOpt(etat, t.champSeqEtat).value_or(0);
  const std::string hashAnnonce = etat.contains(t.champHashEtat) && etat.at(t.champHashEtat).is_string()
                                      ? etat.at(t.champHashEtat).get<std::string>()
                                      : hashGenese();
  const std::vector<Json>& e = *t.enregistrements;
  // A last record with no readable number gives -1.
  const int64_t dernier = e.empty() ? 0 : entierOpt(e.back(), t.champSeq).value_or(-1);
  const std::string hashDernier = e.empty() ? hashGenese() : valeurEnTexteDe(e.back(), t.champHash);
  ++r.verifies;
  // The numbers are compared first, and the hashes only when the numbers agree, so each head
  // yields at most one anomaly.
  if (annonce != dernier) {
    ajouter(r, Json(dernier), "cross_chain_mismatch",
            std::string("état fiscal : tête de la chaîne des ") + t.nom + " annoncée au n° " +
                std::to_string(annonce) + ", le dernier enregistrement porte le n° " +
                std::to_string(dernier),
            "cross");
  } else if (hashAnnonce != hashDernier) {
    ajouter(r, Json(dernier), "cross_chain_mismatch",
            std::string("état fiscal : empreinte de tête de la chaîne des ") + t.nom +
                " différente de celle de l'enregistrement n° " + std::to_string(dernier),
            "cross");
  }
}

// Records without a readable number are left out; when two records share a number, the later one
// stays in the map.
std::map<int64_t, const Json*> parNumero(const std::vector<Json>& e, const char* champ) {
  std::map<int64_t, const Json*> m;
  for (const auto& x : e)
    if (auto n = entierOpt(x, champ)) m[*n] = &x;
  return m;
}

// The anchors each daily closure seals on the tickets and on the journal.
void verifierAncres(ResultatIntegrite& r, const Stores& s) {
  const auto tickets = parNumero(s.tickets, "sequenceNumber");
  const auto jet = parNumero(s.jet, "sequenceNumber");
  // Each closure is checked on two anchors. A seqTo must name an existing ticket whose hash equals
  // headHash; closures without seqTo skip this. The journal anchor must have both halves or
  // neither.
  for (const auto& z : s.clotures) {
    const Json n = valeurOuNul(z, "closureSeq");
    if (auto seqTo = entierOpt(z, "seqTo")) {
      auto it = tickets.find(*seqTo);
      if (it == tickets.end())
        ajouter(r, n, "cross_chain_mismatch",
                "clôture : le ticket n° " + std::to_string(*seqTo) +
                    ", scellé comme tête de sa période, est absent de la chaîne des tickets",
                "cross");
      else if (valeurEnTexteDe(*it->second, "hash") != valeurEnTexteDe(z, "headHash"))
        ajouter(r, n, "cross_chain_mismatch",
                "clôture : la tête de période scellée ne vaut pas l'empreinte du ticket n° " +
                    std::to_string(*seqTo),
                "cross");
    }
    const bool aHash = z.is_object() && z.contains("jetHeadHash");
    const bool aSeq = z.is_object() && z.contains("jetHeadSeq");
    if (aHash != aSeq) {
      ajouter(r, n, "cross_chain_mismatch",
              "clôture : ancre de journal incomplète (une seule des deux moitiés est scellée)", "cross");
    } else if (aHash) {
      // An unreadable jetHeadSeq becomes -1 and is looked up as that number.
      const int64_t seq = entierOpt(z, "jetHeadSeq").value_or(-1);
      auto it = jet.find(seq);
      if (it == jet.end())
        ajouter(r, n, "cross_chain_mismatch",
                "clôture : l'entrée n° " + std::to_string(seq) +
                    " du journal, qu'elle ancre, n'existe pas — le journal a été remplacé depuis",
                "cross");
      else if (valeurEnTexteDe(*it->second, "hash") != valeurEnTexteDe(z, "jetHeadHash"))
        ajouter(r, n, "cross_chain_mismatch",
                "clôture : l'entrée n° " + std::to_string(seq) +
                    " du journal n'a pas l'empreinte que la clôture lui ancre",
                "cross");
    }
    // One count per closure, whatever it produced.
    ++r.verifies;
  }
}

// Archive summaries carry no seal of their own here: their chaining and numbering.
void verifierArchives(ResultatIntegrite& r, const std::vector<Json>& archives) {
  // The first manifest must link to the genesis hash and carry number 1.
  std::string precedent = hashGenese();
  int64_t attendu = 1;
  for (const auto& a : archives) {
    const Json n = valeurOuNul(a, "archiveSeq");
    if (valeurEnTexteDe(a, "prevArchiveHash") != precedent)
      ajouter(
          r, n, ANOMALIE_CHAINE,
          "archive : chaînage rompu — le manifeste n° " + valeurEnTexte(n) + " ne prolonge pas le précédent",
          "archives");
    const auto seq = entierOpt(a, "archiveSeq");
    if (!seq || *seq != attendu)
      ajouter(r, n, ANOMALIE_SEQUENCE,
              "archive : séquence attendue " + std::to_string(attendu) + ", trouvée " + valeurEnTexte(n),
              "archives");
    // After a wrong number, the expected one follows from the number found, so a gap is reported
    // once. For example, 1, 2, 5, 6 gives one anomaly at 5 (expected 3), then expects 6 and
    // accepts it. An unreadable number just advances the expectation by one.
    attendu = (seq ? *seq : attendu) + 1;
    // Each manifest is compared only with its direct predecessor's manifestHash, whether or not
    // that predecessor's own link held.
    precedent = valeurEnTexteDe(a, "manifestHash");
    ++r.verifies;
  }
}

// The ticket head is always checked, even when the state does not carry lastSequence.
Tete teteTickets(const Stores& s) {
  return {"tickets", "lastSequence", "headHash", &s.tickets, "sequenceNumber", "hash", true};
}

// Names not listed, such as "cross", get the cross-consistency label.
const char* libelleChaine(const std::string& chaine) {
  if (chaine == "tickets") return "Ticket";
  if (chaine == "closures") return "Clôture";
  if (chaine == "periodic") return "Clôture périodique";
  if (chaine == "archives") return "Archive fiscale";
  if (chaine == "jet") return "Événement";
  if (chaine == "jet_training") return "Événement (école)";
  return "Cohérence croisée";
}

}  // namespace

// Each anomaly goes out with its chain's display label, next to ok() and the checked count.
Json ResultatIntegrite::versJson() const {
  Json erreurs = Json::array();
  for (const auto& a : anomalies)
    erreurs.push_back({{"sequenceNumber", a.sequence},
                       {"kind", a.kind},
                       {"detail", a.detail},
                       {"chain", a.chain},
                       {"libelle", libelleChaine(a.chain)}});
  return Json{{"ok", ok()}, {"checked", verifies}, {"errors", erreurs}};
}

namespace {

// One pass over the stored texts: each record decoded, its text kept for the seal.
void lireAvecTextes(Transaction& t, const std::string& magasin, const Plage& plage,
                    std::vector<Json>& enregistrements, std::vector<std::string>& textes) {
  // A binary record keeps an empty text, so `textes` stays index-aligned with `enregistrements`;
  // returning true keeps the walk going.
  t.parcourirTextes(magasin, plage, [&](std::string_view texte, bool binaire) {
    enregistrements.push_back(decoderEnregistrement(texte, binaire));
    textes.emplace_back(binaire ? std::string_view() : texte);
    return true;
  });
}

}  // namespace

// Every store is read inside one `lire` call. Only tickets and both journals keep their stored
// texts; closures, periodic closures and archives are decoded records only.
DonneesFiscales lireDonneesFiscales(BaseLocale& base, const Json& etatFiscal) {
  Stores s;
  base.lire({magasins::TICKETS, magasins::CLOSURES, magasins::JET, magasins::JET_TRAINING,
             magasins::PERIODIC_CLOSURES, magasins::FISCAL_ARCHIVES, META},
            [&](Transaction& t) {
              lireAvecTextes(t, magasins::TICKETS, Plage::tout(), s.tickets, s.textesTickets);
              s.clotures = t.all(magasins::CLOSURES);
              lireAvecTextes(t, magasins::JET, Plage::tout(), s.jet, s.textesJet);
              lireAvecTextes(t, magasins::JET_TRAINING, Plage::tout(), s.jetEcole, s.textesJetEcole);
              s.periodiques = t.all(magasins::PERIODIC_CLOSURES);
              s.archives = t.all(magasins::FISCAL_ARCHIVES);
              s.etat = etatStocke(t, etatFiscal);
            });
  return s;
}

ResultatIntegrite verifierIntegrite(BaseLocale& base, const Json& etatFiscal) {
  return verifierIntegrite(base, etatFiscal, OptionsVerification{});
}

ResultatIntegrite verifierIntegrite(BaseLocale& base, const Json& etatFiscal,
                                    const OptionsVerification& options) {
  // Reports the read phase, with zeros, before anything is loaded.
  if (options.progression) options.progression("lecture", 0, 0);
  const Stores s = lireDonneesFiscales(base, etatFiscal);
  // The key comes from the in-memory state when it is an object, otherwise from the stored state.
  return verifierDonneesFiscales(s, texteDe(etatFiscal.is_object() ? etatFiscal : s.etat, "publicKeyHex"),
                                 options);
}

ResultatIntegrite verifierDonneesFiscales(const DonneesFiscales& s, const std::string& cle,
                                          const OptionsVerification& o) {
  // Each chain gets a fresh verifier starting at genesis, for its own domain.
  auto depuisGenese = [&](std::string_view domaine) { return VerificateurChaine(std::string(domaine), cle); };
  ResultatIntegrite r;
  // When several registers are found, ticket seals and links are not checked at all; only the
  // multiple-registers anomaly stands.
  if (unSeulRegistre(r, s.tickets))
    verifierEnregistrements(r, "tickets", s.tickets, depuisGenese(DOMAINE_TICKET), DOMAINE_TICKET, cle, o, {},
                            s.textesTickets);
  // Built before the closure pass, then fed each closure in stored order through the callback,
  // after that closure's chain check.
  VerificateurClotures contenu(s.tickets, s.jet);
  verifierEnregistrements(r, "closures", s.clotures, depuisGenese(DOMAINE_CLOTURE), DOMAINE_CLOTURE, cle, o,
                          [&](const Json& z) { contenu.suivante(r, z); });
  // Both journals use the ticket-free journal domain but separate verifiers, so each chains from
  // its own genesis.
  verifierEnregistrements(r, "jet", s.jet, depuisGenese(DOMAINE_JET), DOMAINE_JET, cle, o, {}, s.textesJet);
  // Indemnity cancellations are checked here only for the main journal.
  verifierIndemnitesJournal(r, s.jet, "JET", "jet");
  verifierEnregistrements(r, "jet_training", s.jetEcole, depuisGenese(DOMAINE_JET), DOMAINE_JET, cle, o, {},
                          s.textesJetEcole);
  verifierEnregistrements(r, "periodic", s.periodiques, depuisGenese(DOMAINE_CLOTURE_PERIODIQUE),
                          DOMAINE_CLOTURE_PERIODIQUE, cle, o,
                          [&](const Json& p) { verifierContenuPeriodique(r, p, s.clotures, s.periodiques); });
  if (o.progression) o.progression("cross", 0, 0);
  // Cross checks run after every chain, under their own progression step.
  verifierAncres(r, s);
  // The ticket and closure heads are always compared; the other four only when the state carries
  // their sequence field.
  for (const Tete& t :
       {teteTickets(s),
        Tete{"clôtures", "lastClosureSeq", "prevClosureHash", &s.clotures, "closureSeq", "hash", true},
        Tete{"journal", "lastJetSeq", "prevJetHash", &s.jet, "sequenceNumber", "hash", false},
        Tete{"journal école", "lastJetTrainingSeq", "prevJetTrainingHash", &s.jetEcole, "sequenceNumber",
             "hash", false},
        Tete{"clôtures périodiques", "lastPeriodicSeq", "prevPeriodicHash", &s.periodiques, "closureSeq",
             "hash", false},
        Tete{"archives", "lastArchiveSeq", "prevArchiveHash", &s.archives, "archiveSeq", "manifestHash",
             false}})
    verifierTete(r, s.etat, t);
  verifierArchives(r, s.archives);
  // Coverage looks only at this register's closures; with no registerId in the state, all closures
  // are kept.
  const std::string registre = texteDe(s.etat, "registerId");
  std::vector<Json> zDuRegistre;
  for (const auto& z : s.clotures)
    if (registre.empty() || texteDe(z, "registerId") == registre) zDuRegistre.push_back(z);
  verifierCouverturePeriodique(r, zDuRegistre, s.periodiques,
                               o.moisCourant.empty() ? maintenantIso().substr(0, 7) : o.moisCourant);
  return r;
}

ResultatIntegrite verifierTicketsDepuisAncre(BaseLocale& base, const Json& etatFiscal, TicketsLus* lus) {
  Stores s;
  std::optional<Json> ancre, ticketAncre;
  base.lire({magasins::TICKETS, magasins::CLOSURES, META}, [&](Transaction& t) {
    s.etat = etatStocke(t, etatFiscal);
    // Takes the first closure returned by this read that seals a seqTo; that closure becomes the
    // anchor.
    for (const auto& z : t.all(magasins::CLOSURES, Plage::tout(), 0, true))
      if (entierOpt(z, "seqTo")) {
        ancre = z;
        break;
      }
    // The anchor ticket is fetched by the number its closure sealed; if it is missing, the check
    // falls back to a full read.
    if (ancre) ticketAncre = t.get(magasins::TICKETS, Json(*entierOpt(*ancre, "seqTo")));
    // With an anchor ticket, only the range above its number is read; the anchor itself is checked
    // separately.
    lireAvecTextes(t, magasins::TICKETS,
                   ticketAncre ? Plage::auDessus(Json(*entierOpt(*ancre, "seqTo")), true) : Plage::tout(),
                   s.tickets, s.textesTickets);
  });
  const std::string cle = texteDe(etatFiscal.is_object() ? etatFiscal : s.etat, "publicKeyHex");
  // Before a Z the cashier waits: seals are checked on two cores when there are.
  OptionsVerification o;
  // Uses two threads when the machine reports more than one, otherwise one.
  o.fils = std::thread::hardware_concurrency() > 1 ? 2 : 1;

  ResultatIntegrite r;
  // With no usable anchor, every ticket is checked from genesis, and `lus` gets anchor 0 with all
  // tickets.
  if (!ticketAncre) {
    if (unSeulRegistre(r, s.tickets))
      verifierEnregistrements(r, "tickets", s.tickets, VerificateurChaine(std::string(DOMAINE_TICKET), cle),
                              DOMAINE_TICKET, cle, o, {}, s.textesTickets);
    verifierTete(r, s.etat, teteTickets(s));
    if (lus) *lus = TicketsLus{0, std::move(s.tickets)};
    return r;
  }
  const int64_t seqAncre = *entierOpt(*ancre, "seqTo");
  // The anchor is included only for the register check, so an anchor from another register is
  // caught too.
  std::vector<Json> avecAncre{*ticketAncre};
  avecAncre.insert(avecAncre.end(), s.tickets.begin(), s.tickets.end());
  if (unSeulRegistre(r, avecAncre)) {
    const auto sceau = verifierSceau(DOMAINE_TICKET, *ticketAncre, cle);
    // The anchor is reported only when the first finding of its own seal check is a hash mismatch.
    if (!sceau.empty() && sceau[0] == ANOMALIE_HASH)
      ajouter(r, Json(seqAncre), ANOMALIE_HASH,
              "ticket d’ancre altéré : empreinte recalculée ≠ empreinte stockée", "tickets");
    // The anchor must still hold the head hash the closure sealed; otherwise the link from that
    // closure is broken.
    if (valeurEnTexteDe(*ticketAncre, "hash") != valeurEnTexteDe(*ancre, "headHash"))
      ajouter(r, Json(seqAncre), ANOMALIE_CHAINE,
              "le ticket d’ancre ne correspond plus à la tête scellée par le dernier Z", "tickets");
    ++r.verifies;
    // The verifier starts at the anchor's number and sealed hash, so the first ticket read must
    // follow it directly.
    verifierEnregistrements(
        r, "tickets", s.tickets,
        VerificateurChaine(std::string(DOMAINE_TICKET), cle, seqAncre, valeurEnTexteDe(*ancre, "headHash")),
        DOMAINE_TICKET, cle, o, {}, s.textesTickets);
  }
  const bool rienDepuis = s.tickets.empty();
  // When nothing was sold since the anchor, it stands in as the last record, so the state's head
  // is compared with it.
  if (rienDepuis) s.tickets.push_back(*ticketAncre);
  verifierTete(r, s.etat, teteTickets(s));
  // `lus` gets the anchor number and the tickets after it, or none; the anchor ticket itself is
  // never handed back.
  if (lus) *lus = TicketsLus{seqAncre, rienDepuis ? std::vector<Json>{} : std::move(s.tickets)};
  return r;
}

// The event is SEQUENCE_BREAK when any gap, break or coverage-gap kind appears, and ANOMALY
// otherwise. The kinds come out sorted and without duplicates, and firstSeq is the sequence of the
// first anomaly recorded.
Json chargeEchecVerification(const ResultatIntegrite& r, std::string& evenement) {
  std::set<std::string> kinds;
  for (const auto& a : r.anomalies) kinds.insert(a.kind);
  const bool rupture =
      kinds.count("sequence_gap") || kinds.count("chain_break") || kinds.count("coverage_gap");
  evenement = rupture ? "SEQUENCE_BREAK" : "ANOMALY";
  return Json{{"scope", "verify"},
              {"checked", r.verifies},
              {"errorCount", r.anomalies.size()},
              {"kinds", Json(std::vector<std::string>(kinds.begin(), kinds.end()))},
              {"firstSeq", r.anomalies.empty() ? Json(nullptr) : r.anomalies.front().sequence}};
}

}  // namespace kivano
