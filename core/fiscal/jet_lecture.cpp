/*
 * Reads the technical journal for display and picks out entries of one event type. lirePageJournal
 * scans the chosen store newest first, in batches inside one read transaction, keeping entries
 * that pass retenue until the page is full, the scan cap is reached or the store runs out. Each
 * kept entry is turned by vue into a view with its payload parsed and its hash and signature
 * checked again. An unfiltered page also reports missing sequence numbers and, on the first page,
 * whether the newest entry matches the head recorded in the fiscal state.
 */
#include "core/fiscal/jet_lecture.h"

#include "core/commun/json_acces.h"
#include "core/db/base_locale.h"
#include "core/fiscal/canonique.h"
#include "core/fiscal/enregistrements.h"
#include "core/fiscal/jet_corrections.h"
#include "core/fiscal/jet_evenements.h"

namespace kivano {
namespace {

// Both date bounds are inclusive and compared as text on the first ten characters, which orders
// YYYY-MM-DD correctly. The caller lowered the needle with minusculesFrancais, the same function
// applied to the haystack here.
bool retenue(const Json& e, const FiltresJournal& f, const std::string& aiguille) {
  const std::string type = texteDe(e, "eventType");
  if (!f.eventType.empty() && type != f.eventType) return false;
  const std::string jour = texteDe(e, "occurredAtUtc").substr(0, 10);
  if (!f.du.empty() && jour < f.du) return false;
  if (!f.au.empty() && jour > f.au) return false;
  if (!aiguille.empty()) {
    const std::string botte =
        minusculesFrancais(texteDe(e, "payloadCanonical") + "\n" + libelleEvenementJet(type) + "\n" + type);
    if (botte.find(aiguille) == std::string::npos) return false;
  }
  return true;
}

// The hash is recomputed over the entry's canonical text in the JET domain. Any exception, such as
// an unreadable entry or key, counts as not verified instead of failing the page.
bool entreeVerifiee(const Json& e, const std::string& clePublique) {
  try {
    const std::string hash = sha256Hex(texteCanoniqueDe(DOMAINE_JET, e));
    return hash == texteDe(e, "hash") && verifierSignature(hash, texteDe(e, "signature"), clePublique);
  } catch (const std::exception&) {
    return false;
  }
}

// An empty or unparsable payloadCanonical gives a null payload. Parsing runs with exceptions off,
// and a discarded result is replaced by null.
Json vue(const Json& e, const std::string& clePublique) {
  Json payload = nullptr;
  const std::string texte = texteDe(e, "payloadCanonical");
  if (!texte.empty()) {
    payload = Json::parse(texte, nullptr, false);
    if (payload.is_discarded()) payload = nullptr;
  }
  const std::string type = texteDe(e, "eventType");
  return Json{{"sequenceNumber", e.value("sequenceNumber", Json())},
              {"eventType", type},
              {"libelle", libelleEvenementJet(type)},
              {"occurredAtUtc", e.value("occurredAtUtc", Json())},
              {"operatorId", e.value("operatorId", Json())},
              {"payload", payload},
              {"payloadCanonical", texte},
              {"softwareVersion", e.value("softwareVersion", Json())},
              {"hash", e.value("hash", Json())},
              {"prevHash", e.value("prevHash", Json())},
              {"signature", e.value("signature", Json())},
              {"verifiee", entreeVerifiee(e, clePublique)}};
}

}  // namespace

// Two-byte UTF-8 letters that start with 0xC3 and have a second byte from 0x80 to 0x9E are lowered
// by adding 0x20 to that byte; 0x97, the multiplication sign, is left alone. "É" (C3 89) becomes
// "é" (C3 A9). The ++i skips the second byte, so it is never read as a lead byte.
std::string minusculesFrancais(const std::string& s) {
  std::string r = s;
  for (size_t i = 0; i < r.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(r[i]);
    if (c >= 'A' && c <= 'Z') {
      r[i] = static_cast<char>(c + 32);
    } else if (c == 0xC3 && i + 1 < r.size()) {
      unsigned char d = static_cast<unsigned char>(r[i + 1]);
      if (d >= 0x80 && d <= 0x9E && d != 0x97) r[i + 1] = static_cast<char>(d + 0x20);
      ++i;
    }
  }
  return r;
}

Json lirePageJournal(BaseLocale& base, const FiltresJournal& f, const Json& etatFiscal) {
  const std::string magasin = f.formation ? kJetTraining : kJet;
  const std::string aiguille = minusculesFrancais(f.texte);
  const std::string clePublique =
      etatFiscal.is_object() ? texteDe(etatFiscal, "publicKeyHex") : std::string();

  std::vector<Json> retenues;
  size_t scannees = 0;
  bool epuise = false;
  // dernierVu starts at avant and then holds the number of the last entry consumed. It is the
  // cursor for the next batch and the page's `suivant`.
  std::optional<int64_t> dernierVu = f.avant;
  base.lire({magasin}, [&](Transaction& t) {
    while (retenues.size() < JET_PAGE && scannees < JET_SCAN_MAX) {
      // The batch is shortened so that the scan never passes JET_SCAN_MAX: with 3800 entries
      // already scanned, lot = min(500, 200) = 200.
      const size_t lot = std::min(JET_LOT_LECTURE, JET_SCAN_MAX - scannees);
      Plage plage = dernierVu ? Plage::auDessous(Json(*dernierVu), true) : Plage::tout();
      auto entrees = t.all(magasin, plage, lot, true);
      size_t consommees = 0;
      for (const auto& e : entrees) {
        ++consommees;
        ++scannees;
        dernierVu = e.value("sequenceNumber", int64_t{0});
        if (retenue(e, f, aiguille)) {
          retenues.push_back(e);
          // Stopping on a full page leaves dernierVu at the last kept entry, so the next page
          // resumes right below it.
          if (retenues.size() == JET_PAGE) break;
        }
      }
      // The store counts as exhausted only when a batch came back short and was read to its end. A
      // batch cut short by a full page does not count.
      if (entrees.size() < lot && consommees == entrees.size()) {
        epuise = true;
        break;
      }
    }
  });

  Json page{{"chain", magasin}, {"entrees", Json::array()}, {"scannees", scannees}};
  for (const auto& e : retenues) page["entrees"].push_back(vue(e, clePublique));
  // `suivant` is null when the store ran out, or when the last number seen is 1 or less. When the
  // scan cap stops a page with nothing kept, a cursor is still given so the search can go on.
  page["suivant"] = (!epuise && dernierVu && *dernierVu > 1) ? Json(*dernierVu) : Json(nullptr);

  // Gaps are reported only without filters, because filtered pages skip numbers on purpose.
  if (!f.filtre()) {
    Json manquants = Json::array();
    int64_t total = 0;
    for (size_t i = 1; i < retenues.size(); ++i) {
      const int64_t haut = retenues[i - 1].value("sequenceNumber", int64_t{0});
      const int64_t bas = retenues[i].value("sequenceNumber", int64_t{0});
      // Kept entries 57 then 53 give 56, 55 and 54, a total of 3. Only the first 10 numbers are
      // listed, but the total counts every gap between the shown entries.
      for (int64_t n = haut - 1; n > bas; --n) {
        ++total;
        if (manquants.size() < 10) manquants.push_back(n);
      }
    }
    page["manquants"] = manquants;
    page["manquantsTotal"] = total;
    // The head is checked only on the first page and when the fiscal state exists. A missing head
    // hash defaults to hashGenese(), and an empty store conforms only when the head sequence is 0.
    if (!f.avant && etatFiscal.is_object()) {
      const char* champSeq = f.formation ? "lastJetTrainingSeq" : "lastJetSeq";
      const char* champHash = f.formation ? "prevJetTrainingHash" : "prevJetHash";
      const int64_t teteSeq = etatFiscal.value(champSeq, int64_t{0});
      const std::string teteHash = etatFiscal.value(champHash, hashGenese());
      if (retenues.empty()) {
        page["teteConforme"] = teteSeq == 0;
      } else {
        page["teteConforme"] = retenues.front().value("sequenceNumber", int64_t{-1}) == teteSeq &&
                               texteDe(retenues.front(), "hash") == teteHash;
      }
    }
  }
  return page;
}

}  // namespace kivano

namespace kivano {

// Whether the type index exists is read before the transaction opens. Without the index, every
// entry is scanned and compared on eventType.
std::vector<Json> entreesJetDuType(BaseLocale& base, const std::string& eventType, size_t limite,
                                   bool inverse) {
  bool indexe = false;
  for (const auto& i : base.indexDe(kJet)) indexe = indexe || i.nom == kIndexTypeJet;
  return base.lire({kJet}, [&](Transaction& t) {
    if (indexe) return t.parIndex(kJet, kIndexTypeJet, Plage::seule(eventType), limite, inverse);
    std::vector<Json> r;
    t.parcourir(
        kJet, Plage::tout(),
        [&](const Json&, const Json& e) {
          if (texteDe(e, "eventType") == eventType) r.push_back(e);
          // Returning false stops the scan once limite entries are collected. A limite of 0 never
          // stops it.
          return limite == 0 || r.size() < limite;
        },
        inverse);
    return r;
  });
}

std::vector<CorrectionMoyen> correctionsMoyenEnregistrees(BaseLocale& base) {
  return correctionsDuJournal(entreesJetDuType(base, "PAYMENT_METHOD_CORRECTION"));
}

}  // namespace kivano
