// The fiscal push: the tills send their sealed records; the server checks each
// one itself (canonical text and hash, Ed25519 signature with the register's
// known key, link to the previous record and sequence) and keeps it as
// received, marked non-conforming when a check failed.
#include <algorithm>
#include <map>
#include <set>

#include "core/commun/json_acces.h"
#include "core/fiscal/canonique.h"
#include "core/fiscal/chaine.h"
#include "core/fiscal/enregistrements.h"
#include "server/src/api.h"

namespace kivano::backoffice {
namespace {

// Most items in one push; a longer list is refused whole.
constexpr size_t kElementsParEnvoi = 500;

const std::map<std::string, std::string_view>& domaines() {
  // Maps an item's kind to its sealing domain; any other kind makes the item unreadable.
  static const std::map<std::string, std::string_view> d = {{"ticket", DOMAINE_TICKET},
                                                            {"closure", DOMAINE_CLOTURE},
                                                            {"jet", DOMAINE_JET},
                                                            {"periodic", DOMAINE_CLOTURE_PERIODIQUE}};
  return d;
}

bool cleHexValide(const std::string& cle) {
  // Exactly 64 hex digits, in either case.
  return cle.size() == 64 && std::all_of(cle.begin(), cle.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

// Lowers the case so the same key, sent in either case, equals the stored one.
std::string minusculesHex(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

struct Element {
  std::string kind;
  std::string_view domaine;
  int64_t seq = 0;
  std::string hash;
  // Points into the request body, so an Element is valid only during this call.
  const Json* payload = nullptr;
};

Json repere(const std::string& kind, int64_t seq) { return Json{{"kind", kind}, {"seq", seq}}; }

}  // namespace

ReponseApi ApiPos::recevoirFiscal(const Contexte& ctx, const Json& corps) {
  if (!ctx.poste.registerId)
    return erreurApi(403, "Ce poste n’a pas de registre connu du serveur : renouvelez sa session.",
                     "poste_inconnu");
  const std::string registre = *ctx.poste.registerId;
  const Json& items = valeurOuNul(corps, "items");
  if (!items.is_array()) return erreurApi(400, "items doit être une liste.", "requete_illisible");
  if (items.size() > kElementsParEnvoi)
    return erreurApi(
        400, "Trop d’enregistrements dans un envoi (" + std::to_string(kElementsParEnvoi) + " au plus).",
        "requete_illisible");

  Json rejected = Json::array();
  std::vector<Element> elements;
  Json discordances = Json::array();
  for (const Json& it : items) {
    const std::string kind = texteDe(it, "kind");
    const Json& payload = valeurOuNul(it, "payload");
    const Json& seqJ = valeurOuNul(it, "seq");
    auto d = domaines().find(kind);
    // An unknown kind, a sequence below 1, a non-object payload or a non-text hash rejects that
    // item alone as unreadable.
    if (d == domaines().end() || !seqJ.is_number_integer() || seqJ.get<int64_t>() < 1 ||
        !payload.is_object() || !valeurOuNul(it, "hash").is_string()) {
      rejected.push_back({{"kind", kind}, {"seq", seqJ}, {"reason", "illisible"}});
      continue;
    }
    Element e{kind, d->second, seqJ.get<int64_t>(), texteDe(it, "hash"), &payload};
    const Json& scelle = valeurOuNul(payload, champSequence(e.domaine));
    // The sequence sealed inside the payload must equal the declared one; this is checked even for
    // items later rejected for their register.
    if (!scelle.is_number_integer() || scelle.get<int64_t>() != e.seq)
      discordances.push_back({{"kind", kind}, {"seq", e.seq}, {"scelle", scelle}});
    if (texteDe(payload, "registerId") != registre) {
      rejected.push_back({{"kind", kind}, {"seq", e.seq}, {"reason", "registre_etranger"}});
      continue;
    }
    elements.push_back(std::move(e));
  }
  // Any mismatch refuses the whole push with 422 listing them all, before anything is stored.
  if (!discordances.empty()) {
    ReponseApi r =
        erreurApi(422, "Le numéro déclaré ne concorde pas avec le numéro scellé.", "SEQ_DISCORDANT");
    r.corps["discordances"] = discordances;
    return r;
  }

  const int64_t maintenant = horloge_();
  int archived = 0, already = 0, signaturesInvalides = 0;
  Json ecarts = Json::array(), forks = Json::array(), chainIssues = Json::array();
  std::optional<ReponseApi> refus;
  st_.enTransaction([&] {
    // The register's key: the first one presented is kept, another one is refused.
    std::optional<std::string> cle = st_.cleFiscale(registre);
    const std::string presentee = minusculesHex(texteDe(corps, "publicKeyHex"));
    // A key that is missing or malformed is ignored and the stored one is used; the first
    // well-formed key is stored, and a different one aborts the push before any record is written.
    if (!presentee.empty() && cleHexValide(presentee)) {
      if (!cle) {
        st_.ecrireCleFiscale(registre, ctx.commerce.id, presentee);
        cle = presentee;
      } else if (*cle != presentee) {
        refus = erreurApi(
            409, "La clé de signature de ce poste ne correspond pas à celle enregistrée pour ce registre.",
            "CLE_DIVERGENTE");
        return;
      }
    }
    if (!cle) {
      refus =
          erreurApi(422, "Clé publique de ce registre inconnue : rien ne peut être vérifié.", "cle_inconnue");
      return;
    }

    // Sorted by kind, then sequence, so a record's predecessor from the same push is already
    // written when the record is checked; the stable sort keeps duplicates in arrival order.
    std::stable_sort(elements.begin(), elements.end(), [](const Element& a, const Element& b) {
      return a.kind != b.kind ? a.kind < b.kind : a.seq < b.seq;
    });
    std::set<std::string> kindsRejetes;
    for (const Element& e : elements) {
      // Once a kind has forked, its later records in this push are rejected.
      if (kindsRejetes.count(e.kind)) {
        rejected.push_back({{"kind", e.kind}, {"seq", e.seq}, {"reason", "apres_rejet"}});
        continue;
      }
      if (auto existant = st_.enregistrementFiscal(registre, e.kind, e.seq)) {
        // The same hash again only counts as already stored.
        if (existant->hash == e.hash) {
          ++already;
          continue;
        }
        // The same number sealed twice with different contents: two tills carry this register.
        forks.push_back(repere(e.kind, e.seq));
        rejected.push_back({{"kind", e.kind}, {"seq", e.seq}, {"reason", "fork"}});
        kindsRejetes.insert(e.kind);
        continue;
      }
      std::vector<AnomalieChaine> anomalies;
      std::optional<EnregistrementFiscal> precedent;
      // The predecessor is read from storage, which includes records written earlier in this loop.
      if (e.seq > 1) precedent = st_.enregistrementFiscal(registre, e.kind, e.seq - 1);
      // Sequence 1 starts the chain with no predecessor; with a predecessor, the chain link and
      // the sequence are checked too.
      if (e.seq == 1 || precedent) {
        VerificateurChaine v =
            precedent ? VerificateurChaine(std::string(e.domaine), *cle, precedent->seq, precedent->hash)
                      : VerificateurChaine(std::string(e.domaine), *cle);
        anomalies = v.suivant(*e.payload);
      } else {
        // The previous record never arrived: the seal is checked, the gap reported.
        for (const auto& code : verifierSceau(e.domaine, *e.payload, *cle))
          anomalies.push_back({code, e.seq, 0, "", ""});
        auto tete = st_.teteFiscale(registre, e.kind);
        Json issue{{"kind", e.kind}, {"seq", e.seq}, {"code", "trou"}};
        // precedentSeq is the register's latest stored sequence for this kind, when that is below
        // this record's.
        if (tete && tete->seq < e.seq) issue["precedentSeq"] = tete->seq;
        chainIssues.push_back(issue);
      }
      std::string codes;
      // The hash the till declared must equal the one written inside the payload.
      const bool hashDeclareFaux = texteDe(*e.payload, champHash(e.domaine)) != e.hash;
      if (hashDeclareFaux) codes = "hash_declare";
      for (const auto& a : anomalies) {
        codes += (codes.empty() ? "" : ",") + a.type;
        if (a.type == ANOMALIE_SIGNATURE) ++signaturesInvalides;
        if (a.type == ANOMALIE_CHAINE || a.type == ANOMALIE_SEQUENCE) {
          Json issue{{"kind", e.kind}, {"seq", e.seq}, {"code", a.type}};
          if (precedent) issue["precedentSeq"] = precedent->seq;
          chainIssues.push_back(issue);
        }
      }
      const bool empreinteFausse =
          hashDeclareFaux || std::any_of(anomalies.begin(), anomalies.end(),
                                         [](const AnomalieChaine& a) { return a.type == ANOMALIE_HASH; });
      if (empreinteFausse) ecarts.push_back(repere(e.kind, e.seq));
      // Kept even with anomalies: conforming only when no code was raised, with the codes
      // comma-joined, e.g. "hash_declare" followed by the verifier's own codes.
      st_.ecrireEnregistrementFiscal(EnregistrementFiscal{registre, e.kind, e.seq, e.hash, e.payload->dump(),
                                                          codes.empty(), codes, maintenant});
      ++archived;
    }
  });
  if (refus) return *refus;

  ReponseApi r;
  r.corps = Json{
      {"archived", archived}, {"already", already},         {"ecarts", ecarts},          {"forks", forks},
      {"rejected", rejected}, {"chainIssues", chainIssues}, {"signatureAlerte", nullptr}};
  // Counts failed signatures over the whole push; the alert stays null when every signature
  // checked.
  if (signaturesInvalides > 0)
    r.corps["signatureAlerte"] = {
        {"code", "SIGNATURE_INVALIDE"},
        {"nb", signaturesInvalides},
        {"message",
         signaturesInvalides == 1
             ? "La signature d’un enregistrement que cette caisse vient d’envoyer ne correspond pas à "
               "la clé de son registre : le serveur l’a archivé NON CONFORME. Contactez le support."
             : "Les signatures de " + std::to_string(signaturesInvalides) +
                   " enregistrements que cette caisse vient d’envoyer ne correspondent pas à la clé de "
                   "leur registre : le serveur les a archivés NON CONFORMES. Contactez le support."}};
  return r;
}

}  // namespace kivano::backoffice
