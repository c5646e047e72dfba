/*
 * Checks one stored fiscal chain by streaming its records. Each record becomes a short summary
 * (its sequence, previous hash and hash fields) together with the result of its seal check. One
 * VerificateurChaine then walks every summary in key order to check the links and numbering. With
 * several threads, consecutive key ranges are read and seal-checked on separate connections. The
 * link pass stays sequential because each link depends on the record before it.
 */
#include "core/fiscal/verification_stockee.h"

#include <memory>
#include <thread>

#include "core/db/base_locale.h"
#include "core/fiscal/canonique_stockee.h"
#include "core/fiscal/enregistrements.h"

namespace kivano {

namespace {

// What the link check needs of one record.
struct Resume {
  Json abrege;  // sequence, previous hash and hash fields only
  std::vector<std::string> sceau;
};

// Appends one Resume per record in `plage`, in key order. The fast path parses the stored text and
// checks the seal on its stored canonical form. Binary or unparsable texts are decoded in full,
// and only the link fields they actually contain are kept. `lu` is reused, so its summary is moved
// out each time. Returning true keeps the scan going to the end of the range.
void lirePartie(BaseLocale& base, const std::string& magasin, std::string_view domaine,
                const std::string& cle, const Plage& plage, std::vector<Resume>& sortie) {
  const char* seq = champSequence(domaine);
  const char* prec = champHashPrecedent(domaine);
  const char* hash = champHash(domaine);
  EnregistrementLu lu;
  base.lire({magasin}, [&](Transaction& t) {
    t.parcourirTextes(magasin, plage, [&](std::string_view texte, bool binaire) {
      Resume r;
      if (!binaire && lireEnregistrementStocke(domaine, texte, lu)) {
        r.abrege = std::move(lu.abrege);
        r.sceau = verifierSceauCanonique(lu.canonique, lu.hashStocke, lu.signature, cle);
      } else {
        const Json e = decoderEnregistrement(texte, binaire);
        r.abrege = Json::object();
        for (const char* c : {seq, prec, hash})
          if (e.is_object() && e.contains(c)) r.abrege[c] = e.at(c);
        r.sceau = verifierSceau(domaine, e, cle);
      }
      sortie.push_back(std::move(r));
      return true;
    });
  });
}

}  // namespace

VerificationStockee verifierMagasinFiscal(BaseLocale& base, const std::string& magasin,
                                          std::string_view domaine, const std::string& publicKeyHex,
                                          unsigned fils) {
  std::vector<std::vector<Resume>> parties(std::max(1u, fils));
  std::optional<int64_t> bas, haut;
  // A split needs integer first and last keys. An empty store or non-integer keys leave `bas`
  // unset and give one pass, as does a span under 1024.
  if (fils > 1) {
    base.lire({magasin}, [&](Transaction& t) {
      auto premiere = t.cles(magasin, Plage::tout(), 1);
      auto derniere = t.cles(magasin, Plage::tout(), 1, true);
      if (!premiere.empty() && premiere[0].is_number_integer() && derniere[0].is_number_integer()) {
        bas = premiere[0].get<int64_t>();
        haut = derniere[0].get<int64_t>();
      }
    });
  }
  if (!bas || fils <= 1 || *haut - *bas < 1024) {
    lirePartie(base, magasin, domaine, publicKeyHex, Plage::tout(), parties[0]);
  } else {
    // Integer sequence keys: split the range; numbers sort before any other key.
    const int64_t etendue = *haut - *bas + 1;
    std::vector<std::thread> travailleurs;
    std::vector<std::exception_ptr> erreurs(fils);
    for (unsigned f = 0; f < fils; ++f) {
      // Example: keys 1 to 3000 with 3 threads give etendue 3000 and cut points 1001 and 2001.
      // Each part starts where the previous one ends, and the open-ended first and last parts also
      // take keys outside bas..haut.
      const int64_t de = *bas + etendue * f / fils;
      const int64_t a = *bas + etendue * (f + 1) / fils;
      Plage plage = f == 0 ? Plage::auDessous(Json(a), true)
                           : (f + 1 == fils ? Plage::auDessus(Json(de), false)
                                            : Plage::entre(Json(de), Json(a), false, true));
      travailleurs.emplace_back([&, f, plage] {
        try {
          // Each thread opens its own connection, read-only when the shared base is. If opening
          // yields nothing, it reads through the shared base.
          std::unique_ptr<BaseLocale> connexion = base.lectureSeule()
                                                      ? BaseLocale::ouvrirLectureSeule(base.fichier(), base.nom())
                                                      : BaseLocale::ouvrirExistante(base.fichier(), base.nom());
          lirePartie(connexion ? *connexion : base, magasin, domaine, publicKeyHex, plage, parties[f]);
        } catch (...) {
          erreurs[f] = std::current_exception();
        }
      });
    }
    // Every thread is joined before any error is rethrown, so none still writes into `parties`.
    // The error reported is that of the first failing part in range order.
    for (auto& t : travailleurs) t.join();
    for (auto& e : erreurs)
      if (e) std::rethrow_exception(e);
  }
  VerificationStockee r;
  VerificateurChaine v{std::string(domaine), publicKeyHex};
  // Parts are fed in range order, so the verifier sees the same record order as a single pass
  // would.
  for (const auto& partie : parties)
    for (const auto& resume : partie) {
      auto a = v.suivantAvecSceau(resume.abrege, resume.sceau);
      r.anomalies.insert(r.anomalies.end(), a.begin(), a.end());
    }
  r.verifies = v.vus();
  return r;
}

}  // namespace kivano
