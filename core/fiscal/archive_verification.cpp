/*
 * Checks a fiscal archive ZIP and collects anomalies rather than stopping at the first one.
 * Verification runs its stages in order: the container (CRC, sizes, names), the manifest and the
 * key, every record's seal and links, then the manifest checks of the current format or of earlier
 * ones. A fault that makes later stages meaningless throws Arret, which executer catches. When
 * that fault is an altered ZIP entry, the records are read again and their findings go to a
 * separate diagnostic list. The record stage fills paires_ and the counts that are later compared
 * with contentSha256 and with the manifest.
 */
#include "core/fiscal/archive_verification.h"

#include <algorithm>
#include <map>
#include <set>
#include <sstream>

#include "core/commun/json_acces.h"
#include "core/fiscal/archive_fiscale.h"
#include "core/fiscal/canonique.h"
#include "core/fiscal/chaine.h"
#include "core/fiscal/enregistrements.h"
#include "core/fiscal/zip_stocke.h"

namespace kivano {
namespace {

// At most this many record anomalies are detailed; later ones only raise nonDetaillees.
constexpr size_t kDetailMax = 200;
// A JSON line longer than 16 MiB stops the check, which bounds the line buffer.
constexpr size_t kLigneMax = 16 * 1024 * 1024;
// Upper bound for entries read whole: the manifest, format.txt and cle-publique.txt.
constexpr size_t kPetitFichier = 1024 * 1024;

// Thrown only by stop, after its anomaly has been recorded.
struct Arret {};  // a fault that stops the verification

// ASCII lowercasing, used to catch entry names that differ only by case.
std::string minuscules(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// UTF-16 code-unit order of two UTF-8 paths.
std::u16string utf16(const std::string& s) {
  std::u16string r;
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    uint32_t cp = c;
    size_t n = 1;
    if (c >= 0xF0 && i + 3 < s.size() + 0) {
      cp = ((c & 7u) << 18) | ((s[i + 1] & 0x3Fu) << 12) | ((s[i + 2] & 0x3Fu) << 6) | (s[i + 3] & 0x3Fu);
      n = 4;
    } else if (c >= 0xE0) {
      cp = ((c & 15u) << 12) | ((s[i + 1] & 0x3Fu) << 6) | (s[i + 2] & 0x3Fu);
      n = 3;
    } else if (c >= 0xC0) {
      cp = ((c & 31u) << 6) | (s[i + 1] & 0x3Fu);
      n = 2;
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      r.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      r.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      r.push_back(static_cast<char16_t>(cp));
    }
    // Moves past the sequence, clipped at the end of the string.
    i += std::min(n, s.size() - i);
  }
  return r;
}

// Returns why a declared path is ambiguous, or an empty string when it passes: "a//b" and a
// trailing "/" give "segment vide", and "../x" gives "segment relatif".
std::string raisonCheminAmbigu(const std::string& p) {
  if (p.empty()) return "chemin vide";
  if (p.front() == ' ' || p.back() == ' ') return "chemin entouré d’espaces";
  if (p.front() == '/') return "chemin absolu";
  if (p.find('\\') != std::string::npos) return "séparateur antislash";
  std::string seg;
  size_t debut = 0;
  while (true) {
    const size_t fin = p.find('/', debut);
    seg = p.substr(debut, fin == std::string::npos ? std::string::npos : fin - debut);
    if (seg.empty()) return "segment vide";
    if (seg == "." || seg == "..") return "segment relatif";
    if (fin == std::string::npos) break;
    debut = fin + 1;
  }
  return {};
}

// Size and hex fingerprint measured from an entry's actual bytes.
struct Fichier {
  uint64_t taille = 0;
  std::string sha;  // of the hexadecimal text
};

// Per-kind settings for a record file: its path in the ZIP, seal domain, name in messages, anomaly
// codes and sequence field.
struct Genre {
  const char* chemin;
  std::string_view domaine;
  const char* nom;  // "ticket", "clôture", "JET", "clôture périodique"
  const char* codeHash;
  const char* codeSignature;
  const char* suffixeHash;
  const char* champSeq;
};

// The order in which the kinds are verified, with tickets last.
const Genre kGenres[] = {
    {"donnees/clotures.jsonl", DOMAINE_CLOTURE, "clôture", "CLOTURE_HASH_INVALIDE",
     "CLOTURE_SIGNATURE_INVALIDE", " : le contenu ne correspond pas à son empreinte", "closureSeq"},
    {"donnees/journal-technique.jsonl", DOMAINE_JET, "JET", "JET_HASH_INVALIDE", "JET_SIGNATURE_INVALIDE",
     " : le contenu ne correspond pas à son empreinte", "sequenceNumber"},
    {"donnees/clotures-periodiques.jsonl", DOMAINE_CLOTURE_PERIODIQUE, "clôture périodique",
     "PERIODIQUE_HASH_INVALIDE", "PERIODIQUE_SIGNATURE_INVALIDE",
     " : le contenu ne correspond pas à son empreinte", "closureSeq"},
    {"donnees/tickets.jsonl", DOMAINE_TICKET, "ticket", "RECORD_HASH_INVALIDE", "RECORD_SIGNATURE_INVALIDE",
     " : le contenu ne correspond pas à son empreinte — enregistrement modifié", "sequenceNumber"},
};

class Verification {
 public:
  // An empty cle means the key carried by the archive is used.
  Verification(const std::filesystem::path& zip, const std::string& cle) : chemin_(zip), cleImposee_(cle) {}

  // Each stage relies on what the one before it set: zip_, then m_ and cle_, then the counts and
  // paires_.
  VerificationArchive executer() {
    try {
      conteneur();
      manifeste();
      enregistrements();
      if (v_.version == FORMAT_ARCHIVE)
        controlesManifeste();
      else
        controlesAnciens();
    } catch (const Arret&) {
      // An entry altered in place stops the check; its records still say which one changed.
      if (!v_.anomalies.empty() && v_.anomalies.back().code == "ZIP_CRC_INVALIDE" && zip_) {
        diagnostic_ = true;
        v_.tickets = v_.clotures = v_.jet = v_.periodiques = 0;
        paires_.clear();
        // A stop during the diagnostic pass simply ends it.
        try {
          manifeste();
          enregistrements();
        } catch (const Arret&) {
        }
      }
    }
    return std::move(v_);
  }

 private:
  // Records the anomaly, then aborts the chain of stages.
  void stop(const std::string& code, const std::string& texte) {
    ajouter(code, texte);
    throw Arret{};
  }
  void ajouter(const std::string& code, const std::string& texte) {
    (diagnostic_ ? v_.diagnostic : v_.anomalies).push_back({code, texte});
  }
  // Record-level anomalies go through here, so a heavily altered file yields at most kDetailMax
  // messages.
  void enregistrementFaux(const std::string& code, const std::string& texte) {
    if (detailles_ < kDetailMax) {
      ++detailles_;
      ajouter(code, texte);
    } else {
      ++v_.nonDetaillees;
    }
  }

  // 1. The container: end record, central entries, CRC of every entry, names.
  void conteneur() {
    // A reader that cannot open the file stops with its message, kept as is when it already starts
    // with "ZIP invalide".
    try {
      zip_ = std::make_unique<LecteurZip>(chemin_);
    } catch (const std::exception& e) {
      const std::string m = e.what();
      stop("ZIP_ILLISIBLE", m.rfind("ZIP invalide", 0) == 0 ? m : "archive illisible : " + m);
    }
    std::vector<std::string> alteres;
    std::map<std::string, std::vector<std::string>> parCasse;
    try {
      // Every entry is read in full once: its CRC and size are compared with the central
      // directory, and its size and hex fingerprint are kept for the manifest table.
      for (const auto& e : zip_->entrees()) {
        uint32_t crc = 0;
        EmpreinteHexa h;
        uint64_t taille = 0;
        zip_->lire(e, [&](std::string_view b) {
          crc = crc32Maj(crc, b.data(), b.size());
          h.ajouter(b);
          taille += b.size();
          return true;
        });
        if (crc != e.crc || taille != e.taille) alteres.push_back(e.nom);
        // Groups names by their lowercase form to catch names that differ only by case.
        parCasse[minuscules(e.nom)].push_back(e.nom);
        // An exact duplicate is only noted here and reported in controlesManifeste; fichiers_
        // keeps the values of the last entry of that name.
        if (fichiers_.count(e.nom)) doublons_.push_back(e.nom);
        fichiers_[e.nom] = {taille, h.fin()};
      }
    } catch (const std::exception& e) {
      stop("ZIP_ILLISIBLE", std::string("archive illisible : ") + e.what());
    }
    if (!alteres.empty()) {
      std::string noms;
      for (const auto& n : alteres) noms += (noms.empty() ? "" : ", ") + n;
      stop("ZIP_CRC_INVALIDE", "archive : fichier(s) altéré(s) dans le ZIP — " + noms);
    }
    for (const auto& [_, noms] : parCasse) {
      std::set<std::string> distincts(noms.begin(), noms.end());
      // Two distinct spellings of one lowercase name stop the check; exact repeats collapse in the
      // set and are not reported here.
      if (distincts.size() > 1) {
        std::string s;
        for (const auto& n : distincts) s += (s.empty() ? "" : ", ") + n;
        stop("ENTREE_DUPLIQUEE", "archive : le ZIP porte deux entrées de même nom — " + s);
      }
    }
  }

  // Reads a small entry whole, up to kPetitFichier, and sets present; a missing entry gives an
  // empty string.
  std::string petit(const std::string& nom, bool& present) {
    const EntreeZip* e = zip_->trouver(nom);
    present = e != nullptr;
    return e ? zip_->lireTout(*e, kPetitFichier) : std::string();
  }

  // 2–3. The manifest and the key it gives.
  void manifeste() {
    bool present = false;
    std::string texte;
    try {
      texte = petit("manifeste.json", present);
    } catch (const std::exception&) {
      stop("MANIFESTE_ILLISIBLE", "archive : manifeste illisible");
    }
    if (!present) stop("MANIFESTE_ABSENT", "archive : manifeste absent");
    // Parsing without exceptions: invalid JSON becomes a discarded value, which fails the
    // is_object test.
    m_ = Json::parse(texte, nullptr, false);
    if (!m_.is_object()) stop("MANIFESTE_ILLISIBLE", "archive : manifeste illisible");
    v_.manifeste = m_;
    // In the current format the key comes from the manifest. Otherwise the version comes from
    // format.txt with trailing spaces trimmed, or defaults to "2026.1", and the key comes from
    // cle-publique.txt, which must exist.
    if (texteDe(m_, "formatVersion") == FORMAT_ARCHIVE) {
      v_.version = FORMAT_ARCHIVE;
      cleArchive_ = enMinuscules(texteDe(m_, "publicKeyHex"));
    } else {
      bool aFormat = false;
      std::string f = petit("format.txt", aFormat);
      while (!f.empty() && std::isspace(static_cast<unsigned char>(f.back()))) f.pop_back();
      v_.version = aFormat && !f.empty() ? f : "2026.1";
      bool aCle = false;
      std::string c = petit("cle-publique.txt", aCle);
      if (!aCle) stop("CLE_PUBLIQUE_ABSENTE", "archive : clé publique absente");
      while (!c.empty() && std::isspace(static_cast<unsigned char>(c.back()))) c.pop_back();
      cleArchive_ = enMinuscules(c);
    }
    // A given key takes precedence over the archive's; a mismatch is reported and the checks go on
    // with the given key.
    cle_ = cleImposee_.empty() ? cleArchive_ : enMinuscules(cleImposee_);
    v_.cle = cle_;
    if (!cleImposee_.empty() && cle_ != cleArchive_)
      ajouter("CLE_PUBLIQUE_DIVERGENTE",
              "archive : la clé publique donnée n’est pas celle que porte l’archive");
  }

  // 4. Every record's seal, the links between consecutive records, the content hash.
  void enregistrements() {
    // For version 2026.1, periodic closures are counted and paired but their seals are not
    // checked.
    for (const Genre& g : kGenres)
      compter(g, !(g.domaine == DOMAINE_CLOTURE_PERIODIQUE && v_.version == "2026.1"));
  }

  void compter(const Genre& g, bool sceaux) {
    const EntreeZip* e = zip_->trouver(g.chemin);
    // n is the count of this kind, raised once per non-blank line.
    int64_t& n = g.domaine == DOMAINE_TICKET    ? v_.tickets
                 : g.domaine == DOMAINE_CLOTURE ? v_.clotures
                 : g.domaine == DOMAINE_JET     ? v_.jet
                                                : v_.periodiques;
    // The pair list is created even when the entry is absent, so contenuRecalcule finds an empty
    // list for it.
    std::string& paires = paires_[g.chemin];
    if (!e) return;
    std::string tampon;
    std::optional<VerificateurChaine> chaine;
    auto ligne = [&](std::string_view l) {
      // Blank lines (only spaces, tabs or CR) are skipped and not counted.
      if (l.find_first_not_of(" \t\r") == std::string_view::npos) return;
      Json r = Json::parse(l, nullptr, false);
      // n + 1 is the position of this line among the non-blank lines read so far.
      if (r.is_discarded() || !r.is_object())
        stop("JSONL_ILLISIBLE", "archive : enregistrement illisible — " + std::string(g.chemin) + ", ligne " +
                                    std::to_string(n + 1));
      ++n;
      const std::string seq = valeurEnTexteDe(r, g.champSeq);
      const std::string qui = std::string(g.nom) + " " + seq;
      // Builds the same comma-separated canonical pairs the producer hashes; a missing seq or hash
      // becomes null.
      paires += (paires.empty() ? "" : ",") +
                texteCanonique(Json{{"seq", valeurOuNul(r, g.champSeq)}, {"hash", valeurOuNul(r, "hash")}});
      if (!sceaux) return;
      std::string canonique;
      try {
        canonique = texteCanoniqueDe(g.domaine, r);
      } catch (const std::exception& x) {
        enregistrementFaux("RECORD_ILLISIBLE", qui + " : contenu illisible (" + x.what() + ")");
        return;
      }
      // The first character of the result tells a hash mismatch from a signature failure.
      const auto s = verifierSceauCanonique(canonique, texteDe(r, "hash"), texteDe(r, "signature"), cle_);
      if (!s.empty() && s[0] == ANOMALIE_HASH)
        enregistrementFaux(g.codeHash, qui + g.suffixeHash);
      else if (!s.empty())
        enregistrementFaux(g.codeSignature, qui + " : signature invalide");
      // Links inside the archive, from its first record of the kind.
      if (g.domaine == DOMAINE_CLOTURE_PERIODIQUE) return;
      // The chain verifier starts from the archive's first record of the kind: the expected
      // previous sequence is its seq minus one, and its prevHash is taken as given, so only links
      // inside the archive are checked. A first ticket numbered 41 means 42 is expected next.
      if (!chaine) {
        const int64_t premier = entierOu(r, g.champSeq, 1);
        chaine.emplace(std::string(g.domaine), cle_, premier - 1, texteDe(r, "prevHash"));
      }
      // Only chain and sequence anomalies are kept here, since the seal was checked above.
      for (const auto& a : chaine->suivantAvecSceau(r, {}))
        if (a.type == ANOMALIE_CHAINE || a.type == ANOMALIE_SEQUENCE)
          enregistrementFaux(a.type,
                             qui + (a.type == ANOMALIE_CHAINE
                                        ? " : chaînage rompu avec l’enregistrement précédent de l’archive"
                                        : " : séquence attendue " + a.attendu + " dans l’archive"));
    };
    // Splits the stream into lines at '\n'; a line cut across blocks is kept in tampon and
    // completed by the next block.
    zip_->lire(*e, [&](std::string_view b) {
      size_t debut = 0;
      while (true) {
        const size_t fin = b.find('\n', debut);
        if (fin == std::string_view::npos) {
          tampon.append(b.substr(debut));
          if (tampon.size() > kLigneMax)
            stop("JSONL_ILLISIBLE", "archive : enregistrement illisible — ligne trop longue");
          return true;
        }
        // A line wholly inside this block is passed without copying.
        if (tampon.empty()) {
          ligne(b.substr(debut, fin - debut));
        } else {
          tampon.append(b.substr(debut, fin - debut));
          ligne(tampon);
          tampon.clear();
        }
        debut = fin + 1;
      }
    });
    // A last line that has no final newline.
    if (!tampon.empty()) ligne(tampon);
  }

  // Rebuilds the text the producer hashes for contentSha256, from the pairs in file order.
  // "periodic" is included only when asked for and when at least one periodic record was read.
  std::string contenuRecalcule(bool avecPeriodiques) {
    Empreinte h;
    h.ajouter("{\"closures\":[" + paires_["donnees/clotures.jsonl"] + "],\"jet\":[" +
              paires_["donnees/journal-technique.jsonl"] + "],");
    if (avecPeriodiques && v_.periodiques > 0)
      h.ajouter("\"periodic\":[" + paires_["donnees/clotures-periodiques.jsonl"] + "],");
    h.ajouter("\"tickets\":[" + paires_["donnees/tickets.jsonl"] + "]}");
    return h.fin();
  }

  // Each manifest count must equal the number of records read, and an absent ticket, JET or
  // closure count is always reported. An absent periodicCount counts as 0 only when
  // periodiqueAbsentVautZero; otherwise -1 is used, which never matches.
  void comptes(bool periodiqueAbsentVautZero) {
    if (entierOpt(m_, "ticketCount") != v_.tickets)
      ajouter("COMPTE_TICKETS_DIVERGENT", "archive : nombre de tickets ≠ ticketCount");
    if (entierOpt(m_, "jetCount") != v_.jet)
      ajouter("COMPTE_JET_DIVERGENT", "archive : nombre d’entrées JET ≠ jetCount");
    if (entierOpt(m_, "closureCount") != v_.clotures)
      ajouter("COMPTE_CLOTURES_DIVERGENT", "archive : nombre de clôtures ≠ closureCount");
    const auto p = entierOpt(m_, "periodicCount");
    if ((p ? *p : (periodiqueAbsentVautZero ? 0 : -1)) != v_.periodiques)
      ajouter("COMPTE_PERIODIQUES_DIVERGENT", "archive : nombre de clôtures périodiques ≠ periodicCount");
  }

  // 5. The sealed manifest and its table of files.
  void controlesManifeste() {
    // The manifest's seal is checked under DOMAINE_MANIFESTE with cle_.
    const auto s = verifierSceau(DOMAINE_MANIFESTE, m_, cle_);
    if (!s.empty() && s[0] == ANOMALIE_HASH)
      ajouter("MANIFEST_HASH_INVALIDE",
              "manifeste : empreinte recalculée ≠ manifestHash — manifeste modifié");
    else if (!s.empty())
      ajouter("SIGNATURE_INVALIDE", "manifeste : signature Ed25519 invalide");
    // chainId is checked against the archive's own key, not against a given one.
    if (texteDe(m_, "chainId") != sha256Hex(texteDe(m_, "registerId") + ":" + cleArchive_))
      ajouter("CHAIN_ID_INCOHERENT", "chaîne : chainId ≠ sha256(registerId:publicKeyHex)");
    const std::string lien = texteDe(m_, "prevArchiveHash");
    const auto seq = entierOpt(m_, "archiveSeq");
    // The link must be 64 lowercase hex characters and archiveSeq at least 1, and only archive 1
    // may link to the genesis hash.
    if (!estHexa(lien, 64) || lien != enMinuscules(lien) || !seq || *seq < 1 ||
        (*seq > 1 && lien == hashGenese()))
      ajouter("LIEN_CHAINE_MAL_FORME", "chaîne : lien vers l’archive précédente mal formé");
    for (const auto& d : doublons_)
      ajouter("ENTREE_DUPLIQUEE", "archive : entrée en double dans le ZIP — " + d);
    std::set<std::string> declares;
    std::vector<std::u16string> ordre;
    // Each declared path is checked in turn for ambiguity, a repeat, presence, then size and
    // fingerprint; a size mismatch is reported in place of the fingerprint check.
    const Json* table = champDefini(m_, "files");
    if (table && table->is_array())
      for (const auto& f : *table) {
        const std::string p = texteDe(f, "path");
        // Every declared path, ambiguous ones included, takes part in the sort check.
        ordre.push_back(utf16(p));
        if (const std::string raison = raisonCheminAmbigu(p); !raison.empty()) {
          ajouter("CHEMIN_AMBIGU", "archive : chemin ambigu déclaré — " + p + " (" + raison + ")");
          continue;
        }
        if (!declares.insert(p).second) {
          ajouter("CHEMIN_DECLARE_DEUX_FOIS", "archive : chemin déclaré deux fois — " + p);
          continue;
        }
        auto it = fichiers_.find(p);
        if (it == fichiers_.end()) {
          ajouter("FICHIER_MANQUANT", "archive : fichier déclaré ABSENT du ZIP — " + p);
          continue;
        }
        const auto taille = entierOpt(f, "size");
        if (!taille || static_cast<uint64_t>(*taille) != it->second.taille)
          ajouter("FICHIER_TAILLE_DIVERGENTE", "archive : taille de " + p + " — " +
                                                   std::to_string(it->second.taille) + " octets, " +
                                                   valeurEnTexteDe(f, "size") + " déclarés");
        else if (texteDe(f, "sha256") != it->second.sha)
          ajouter("FICHIER_HASH_INVALIDE",
                  "archive : " + p + " ne correspond pas à son empreinte déclarée — fichier modifié");
      }
    // Every entry other than the manifest must be declared in its table.
    for (const auto& [nom, _] : fichiers_)
      if (nom != "manifeste.json" && !declares.count(nom))
        ajouter("FICHIER_INATTENDU", "archive : entrée NON DÉCLARÉE dans le manifeste — " + nom);
    if (!std::is_sorted(ordre.begin(), ordre.end()))
      ajouter("TABLE_FICHIERS_NON_TRIEE",
              "manifeste : la table des fichiers n’est pas triée — représentation non déterministe");
    // In this format the periodic pairs are included whenever there are any, and comptes(false)
    // reports an absent periodicCount.
    if (contenuRecalcule(true) != texteDe(m_, "contentSha256"))
      ajouter("CONTENT_HASH_INVALIDE", "archive : empreinte du contenu ≠ contentSha256 — lot altéré");
    comptes(false);
    bool aFormat = false;
    // format.txt must hold exactly the format string, with no trimming.
    const std::string format = petit("format.txt", aFormat);
    if (!aFormat)
      ajouter("FORMAT_TXT_ABSENT", "archive : format.txt absent");
    else if (format != FORMAT_ARCHIVE)
      ajouter("FORMAT_TXT_DIVERGENT", "archive : format.txt annonce " + format +
                                          " alors que le manifeste signé porte " + FORMAT_ARCHIVE);
    bool aCle = false;
    std::string c = petit("cle-publique.txt", aCle);
    while (!c.empty() && std::isspace(static_cast<unsigned char>(c.back()))) c.pop_back();
    if (!aCle)
      ajouter("CLE_PUBLIQUE_ABSENTE", "archive : clé publique absente");
    else if (enMinuscules(c) != cleArchive_)
      ajouter("CLE_PUBLIQUE_DIVERGENTE",
              "archive : cle-publique.txt ne correspond pas à la clé du manifeste signé");
  }

  // 6. Earlier formats: the manifest carries `hash`.
  void controlesAnciens() {
    // Earlier formats: hash is the SHA-256 of the canonical manifest without hash and signature,
    // and the signature is checked only when the hash matches.
    Json sans = m_;
    sans.erase("hash");
    sans.erase("signature");
    const std::string h = sha256Hex(texteCanonique(sans, StyleRefus::Archive));
    if (h != texteDe(m_, "hash"))
      ajouter("MANIFEST_HASH_INVALIDE", "archive : empreinte du manifeste recalculée ≠ empreinte stockée");
    else if (!verifierSignature(h, texteDe(m_, "signature"), cle_))
      ajouter("SIGNATURE_INVALIDE", "archive : signature Ed25519 invalide");
    // Format 2026.1 leaves periodic closures out of contentSha256, while later formats include
    // them when present.
    if (contenuRecalcule(v_.version != "2026.1") != texteDe(m_, "contentSha256"))
      ajouter("CONTENT_HASH_INVALIDE",
              "archive : empreinte du contenu ≠ contentSha256 du manifeste (lot altéré)");
    comptes(true);
  }

  std::filesystem::path chemin_;
  std::string cleImposee_, cleArchive_, cle_;
  std::unique_ptr<LecteurZip> zip_;
  std::map<std::string, Fichier> fichiers_;
  std::vector<std::string> doublons_;
  std::map<std::string, std::string> paires_;
  Json m_;
  size_t detailles_ = 0;
  bool diagnostic_ = false;
  VerificationArchive v_;
};

}  // namespace

// Anomaly texts in order, plus one line counting the undetailed anomalies when there are any.
std::vector<std::string> VerificationArchive::textes() const {
  std::vector<std::string> t;
  for (const auto& a : anomalies) t.push_back(a.texte);
  if (nonDetaillees)
    t.push_back("(+" + std::to_string(nonDetaillees) + " autres anomalies non détaillées — au-delà de 200)");
  return t;
}

// Each call uses a fresh Verification, whose result is moved out.
VerificationArchive verifierArchive(const std::filesystem::path& zip, const std::string& cleImposee) {
  return Verification(zip, cleImposee).executer();
}

}  // namespace kivano
