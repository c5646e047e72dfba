/*
 * Builds a fiscal archive ZIP for one register and a date range. produireArchive reads the ticket,
 * closure, JET and periodic closure stores in one read transaction and checks each record's seal.
 * It streams the records into `.part` work files through FichierTravail, which keeps the CRC, the
 * size and the SHA-256 of the hex text as bytes are written. It then derives contentSha256 from
 * the (seq, hash) pairs, fills and seals a manifest whose file table lists the entries, writes the
 * ZIP, removes the work files and hashes the finished ZIP. EmpreinteHexa and Empreinte wrap
 * OpenSSL digest contexts, and an exception during production removes the work files before it
 * propagates.
 */
#include "core/fiscal/archive_fiscale.h"

#include <openssl/evp.h>

#include <algorithm>
#include <fstream>
#include <map>

#include "core/commun/erreurs.h"
#include "core/commun/horloge.h"
#include "core/commun/json_acces.h"
#include "core/db/base_locale.h"
#include "core/db/magasins.h"
#include "core/fiscal/canonique.h"
#include "core/fiscal/chaine.h"
#include "core/fiscal/scellement.h"
#include "core/fiscal/zip_stocke.h"
#include "core/vente/catalogue.h"

namespace kivano {

namespace {

// Returns a digest context already initialised for SHA-256, or throws if allocation or init fails,
// so a caller never holds a half-ready context.
EVP_MD_CTX* nouveau() {
  EVP_MD_CTX* c = EVP_MD_CTX_new();
  if (!c || EVP_DigestInit_ex(c, EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("SHA-256 indisponible");
  return c;
}
// Finalises the digest held in ctx and returns it as lowercase hex; for SHA-256 n is 32, which
// gives 64 characters.
std::string finir(void* ctx) {
  unsigned char h[32];
  unsigned int n = 0;
  EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx), h, &n);
  return hexMinuscule(h, n);
}

}  // namespace

// Each instance owns its own context and frees it in the destructor; copying is deleted in the
// header so a context is never freed twice.
EmpreinteHexa::EmpreinteHexa() : ctx_(nouveau()) {}
EmpreinteHexa::~EmpreinteHexa() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }
// Hashes the hex spelling of the bytes, not the bytes themselves: each input byte becomes two
// lowercase digits, so "A" (0x41) feeds "41". Digits gather in an 8 KiB stack buffer that is
// flushed when full, so no call allocates whatever its input size. Several calls hash as one
// concatenated text.
void EmpreinteHexa::ajouter(std::string_view o) {
  static const char* chiffres = "0123456789abcdef";
  char tampon[8192];
  size_t n = 0;
  for (unsigned char c : o) {
    tampon[n++] = chiffres[c >> 4];
    tampon[n++] = chiffres[c & 15];
    // The buffer size is even and each byte adds exactly two digits, so n reaches sizeof tampon
    // exactly and never passes it.
    if (n == sizeof tampon) {
      EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), tampon, n);
      n = 0;
    }
  }
  // Flushes the remainder; on empty input nothing is fed.
  if (n) EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), tampon, n);
}
// Finalising ends the digest, so no ajouter or fin should follow on this object.
std::string EmpreinteHexa::fin() { return finir(ctx_); }

Empreinte::Empreinte() : ctx_(nouveau()) {}
Empreinte::~Empreinte() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }
// Feeds the raw bytes, unlike EmpreinteHexa.
void Empreinte::ajouter(std::string_view o) {
  EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), o.data(), o.size());
}
std::string Empreinte::fin() { return finir(ctx_); }

namespace {

// One work file of the archive: its bytes go to disk while CRC, size and the
// hexadecimal fingerprint are computed.
struct FichierTravail {
  std::string chemin;  // path inside the ZIP
  // Work file on disk beside the ZIP; nettoyer removes it once the ZIP is written or when
  // production fails.
  std::filesystem::path disque;
  std::ofstream sortie;
  // Running CRC-32 of every byte written, handed to the ZIP writer so the entry can be copied
  // without working out its CRC again.
  uint32_t crc = 0;
  uint64_t taille = 0;
  EmpreinteHexa empreinte;
  // Filled by fermer; empty until then.
  std::string sha;

  // The work file is created (or truncated) at construction, and failing to open it throws.
  FichierTravail(std::string c, std::filesystem::path d)
      : chemin(std::move(c)), disque(std::move(d)), sortie(disque, std::ios::binary | std::ios::trunc) {
    if (!sortie) throw std::runtime_error("fichier de travail impossible à créer : " + disque.string());
  }
  // Every byte passes through here, so the file contents, CRC, size and fingerprint always
  // describe the same bytes.
  void ecrire(std::string_view s) {
    sortie.write(s.data(), static_cast<std::streamsize>(s.size()));
    crc = crc32Maj(crc, s.data(), s.size());
    taille += s.size();
    empreinte.ajouter(s);
  }
  // Closing before reading the fingerprint flushes the stream; a failed write or close surfaces
  // here as an exception rather than as a short entry in the ZIP.
  void fermer() {
    sortie.close();
    if (!sortie) throw std::runtime_error("écriture interrompue : " + disque.string());
    sha = empreinte.fin();
  }
};

// A small entry built whole in memory, with its fingerprint.
struct Texte {
  std::string chemin, contenu, sha;
};
// The fingerprint is that of the content's hex text, the same rule as FichierTravail, so both
// kinds fit the manifest table alike.
Texte texteFichier(std::string chemin, std::string contenu) {
  EmpreinteHexa e;
  e.ajouter(contenu);
  return {std::move(chemin), std::move(contenu), e.fin()};
}

// Shows at most the first five numbers and then an ellipsis: {1,2,3,4,5,6} gives "1, 2, 3, 4, 5…",
// while three numbers give no ellipsis.
std::string listeNumeros(const std::vector<int64_t>& v) {
  std::string s;
  for (size_t i = 0; i < v.size() && i < 5; ++i) s += (i ? ", " : "") + std::to_string(v[i]);
  return v.size() > 5 ? s + "…" : s;
}

// Formats one "label: value" line with the label padded to 28 characters.
std::string ligne(const std::string& libelle, const std::string& valeur) {
  std::string l = libelle;
  // padded to 28 characters (not bytes)
  size_t caracteres = 0;
  // Counts UTF-8 characters by skipping continuation bytes (10xxxxxx): "Période" is 8 bytes but 7
  // characters, so it gets 21 spaces.
  for (unsigned char c : l) caracteres += (c & 0xC0) != 0x80;
  if (caracteres < 28) l += std::string(28 - caracteres, ' ');
  return l + ": " + valeur + "\n";
}

// Builds identification.txt from the shop identity and the manifest under construction; an empty
// field shows "Non renseigné".
std::string identificationTxt(const Json& id, const Json& m, const std::string& code) {
  std::string s = "IDENTIFICATION DE CETTE ARCHIVE\n\n";
  s += "Ce fichier est informatif ; depuis le format 2026.3 il est couvert par le manifeste signé "
       "(table des fichiers).\n\n";
  bool legal = false;
  for (const auto& [libelle, cle] :
       std::vector<std::pair<std::string, const char*>>{{"Enseigne", "enseigne"},
                                                        {"Raison sociale", "raisonSociale"},
                                                        {"SIREN", "siren"},
                                                        {"SIRET de l’établissement", "siret"},
                                                        {"TVA intracommunautaire", "tvaIntra"},
                                                        {"Adresse", "adresse"},
                                                        {"Identifiant établissement", "etablissementId"}}) {
    const std::string v = texteDe(id, cle);
    // legal becomes true only when SIREN or SIRET is non-empty; otherwise the warning line below
    // is added.
    if (!v.empty() && (std::string(cle) == "siren" || std::string(cle) == "siret")) legal = true;
    s += ligne(libelle, v.empty() ? "Non renseigné" : v);
  }
  if (!legal) s += "\nAucune identification légale (SIREN/SIRET) n’a été renseignée pour ce commerce.\n";
  // The period shows the first ten characters of the ISO bounds, which are the days given as du
  // and au.
  s += "\n" + ligne("Code caisse", code) + ligne("Identifiant de registre", texteDe(m, "registerId")) +
       ligne("Archive n°", valeurEnTexteDe(m, "archiveSeq")) +
       ligne("Période",
             texteDe(m, "periodStartUtc").substr(0, 10) + " au " + texteDe(m, "periodEndUtc").substr(0, 10)) +
       ligne("Produite le", texteDe(m, "createdAtUtc")) +
       ligne("Version du logiciel", texteDe(m, "softwareVersion")) + ligne("Format", FORMAT_ARCHIVE);
  return s;
}

// Builds NOTICE.txt from the manifest's counts and key. Since the notice is listed with its
// fingerprint in the sealed manifest, m must already hold those fields when this runs.
std::string noticeTxt(const Json& id, const Json& m, const std::string& code) {
  const std::string enseigne = texteDe(id, "enseigne");
  std::string s = "ARCHIVE FISCALE — Kivano Caisse\n\n";
  s += "Format : " + std::string(FORMAT_ARCHIVE) + "\n";
  s += "Commerce : " + (enseigne.empty() ? std::string("Non renseigné") : enseigne) + "\n";
  s += "Caisse : " + code + " (" + texteDe(m, "registerId") + ")\n";
  s += "Période : du " + texteDe(m, "periodStartUtc").substr(0, 10) + " au " +
       texteDe(m, "periodEndUtc").substr(0, 10) + "\n";
  s += "Archive n° " + valeurEnTexteDe(m, "archiveSeq") + "\n";
  s += "Produite le : " + texteDe(m, "createdAtUtc") + "\n";
  s += "Version du logiciel : " + texteDe(m, "softwareVersion") + "\n\n";
  s += "CONTENU\n";
  s += "  - donnees/tickets.jsonl : " + valeurEnTexteDe(m, "ticketCount") + " ticket(s)\n";
  s += "  - donnees/clotures.jsonl : " + valeurEnTexteDe(m, "closureCount") + " clôture(s) journalière(s)\n";
  s += "  - donnees/journal-technique.jsonl : " + valeurEnTexteDe(m, "jetCount") + " événement(s)\n";
  s += "  - donnees/clotures-periodiques.jsonl : " + valeurEnTexteDe(m, "periodicCount") +
       " clôture(s) périodique(s)\n";
  s += "  - manifeste.json : le manifeste signé (empreintes de tous les fichiers)\n";
  s += "  - cle-publique.txt : la clé publique Ed25519 de la caisse\n";
  s += "  - preuves/empreintes.csv : empreinte et signature de chaque enregistrement\n\n";
  s += "COMMENT VÉRIFIER CETTE ARCHIVE\n";
  s +=
      "  1. Pour chaque enregistrement, recalculer l’empreinte SHA-256 de son texte canonique et vérifier sa "
      "signature Ed25519.\n";
  s += "  2. Recalculer contentSha256 à partir des numéros et empreintes des enregistrements.\n";
  s += "  3. Comparer chaque fichier à la table « files » du manifeste (taille et SHA-256 de son texte "
       "hexadécimal).\n";
  s += "  4. Vérifier la signature Ed25519 du manifeste (manifestHash).\n";
  s += "  5. Vérifier que la clé de cle-publique.txt, " + texteDe(m, "publicKeyHex") +
       ", est celle du manifeste.\n\n";
  s += "Modifier un fichier quelconque de cette archive, cette notice comprise, fait échouer la "
       "vérification.\n\n";
  s += "PORTÉE — À LIRE\n";
  s += "Cette archive couvre les opérations de caisse, pas la comptabilité générale du commerce.\n";
  s += "La signature prouve l’intégrité du contenu, pas la caisse qui l’a produit : pour cela, la clé "
       "publique "
       "de la caisse doit avoir été relevée ailleurs.\n";
  return s;
}

// The manifest as JSON, its fields in their fixed order.
std::string manifesteJson(const Json& m) {
  // Keys absent from m are skipped, so one order serves both the unsigned and the sealed manifest;
  // keys of m that are not in this list are not written.
  static const char* ordre[] = {"formatVersion",   "registerId",      "publicKeyHex",  "chainId",
                                "archiveSeq",      "prevArchiveHash", "createdAtUtc",  "periodStartUtc",
                                "periodEndUtc",    "ticketSeqFrom",   "ticketSeqTo",   "ticketCount",
                                "jetCount",        "closureCount",    "periodicCount", "contentSha256",
                                "softwareVersion", "files",           "manifestHash",  "signature"};
  std::string s = "{";
  for (const char* c : ordre) {
    if (!m.contains(c)) continue;
    // A comma goes only before the second and later pairs, since s is just "{" until the first one
    // is written.
    if (s.size() > 1) s += ",";
    // Json(c).dump() quotes and escapes the key the JSON way.
    s += Json(c).dump() + ":" + m.at(c).dump();
  }
  return s + "}";
}

struct Lu {
  Json record;
  std::string texte;
};

}  // namespace

// The order below matters: seal checks and streaming of records, then refusal, then closing the
// files, then contentSha256, then the manifest and its file table, then the ZIP. The file table
// needs sizes and fingerprints that exist only after fermer.
ArchiveProduite produireArchive(BaseLocale& base, const Json& etat, CommandesNatives& natives,
                                const std::string& du, const std::string& au, const Json& identification,
                                const std::filesystem::path& dossier) {
  // Both dates must be exactly 10 characters (YYYY-MM-DD), so plain string comparison orders them
  // by date and refuses au before du. A single day, du equal to au, is accepted.
  if (du.size() != 10 || au.size() != 10 || au < du)
    throw ErreurMetier("Période invalide : choisissez une date de début et une date de fin (AAAA-MM-JJ).");
  const std::string registre = texteDe(etat, "registerId");
  // The key is lowercased once, so the manifest, chainId and seal checks all use the same
  // spelling.
  const std::string cle = enMinuscules(texteDe(etat, "publicKeyHex"));
  std::filesystem::create_directories(dossier);
  const std::string code = codeCourtRegistre(registre);

  // Each work file opens as it is constructed and keeps its path inside the ZIP next to its path
  // on disk.
  FichierTravail tickets("donnees/tickets.jsonl", dossier / "tickets.jsonl.part");
  FichierTravail clotures("donnees/clotures.jsonl", dossier / "clotures.jsonl.part");
  FichierTravail jet("donnees/journal-technique.jsonl", dossier / "journal.jsonl.part");
  FichierTravail periodiques("donnees/clotures-periodiques.jsonl", dossier / "periodiques.jsonl.part");
  FichierTravail empreintes("preuves/empreintes.csv", dossier / "empreintes.csv.part");
  // Holds the canonical {seq,hash} texts of the tickets, comma-separated, so contentSha256 can be
  // computed later without keeping tickets in memory.
  std::filesystem::path lignesTickets = dossier / "contenu-tickets.part";
  std::ofstream contenuTickets(lignesTickets, std::ios::binary | std::ios::trunc);
  // Removes every work file and ignores errors, because the error_code overload of remove does not
  // throw. It runs after the ZIP is written and on any exception.
  auto nettoyer = [&] {
    std::error_code ec;
    for (const auto* f : {&tickets, &clotures, &jet, &periodiques, &empreintes})
      std::filesystem::remove(f->disque, ec);
    std::filesystem::remove(lignesTickets, ec);
  };

  // CSV header. Ticket lines follow as tickets are read, and closure and JET lines are appended
  // only after every check has passed.
  empreintes.ecrire("type;sequence;empreinte;signature\n");
  std::vector<int64_t> ticketsFaux, cloturesFausses, jetFaux;
  std::vector<std::pair<int64_t, std::string>> pairesClotures, pairesJet, pairesPeriodiques;
  std::string lignesEmpreintesClotures, lignesEmpreintesJet;
  int64_t nbTickets = 0;
  std::optional<int64_t> seqDe, seqA;
  const std::string dansPeriode = du, finPeriode = au;
  // Compares only the date part: "2026-03-14T10:00Z" falls inside du="2026-03-01",
  // au="2026-03-31". A value shorter than 10 characters is outside.
  auto dateDans = [&](const std::string& d) {
    return d.size() >= 10 && d.substr(0, 10) >= du && d.substr(0, 10) <= au;
  };

  try {
    // The four stores are read in a single transaction, so the archive reflects one consistent
    // state.
    base.lire(
        {magasins::TICKETS, magasins::CLOSURES, magasins::JET, magasins::PERIODIC_CLOSURES},
        [&](Transaction& t) {
          // Tickets are walked as stored texts; binaire says whether the stored form must be
          // decoded before it can be written out as JSON.
          t.parcourirTextes(magasins::TICKETS, Plage::tout(), [&](std::string_view texte, bool binaire) {
            const Json r = decoderEnregistrement(texte, binaire);
            // Returning true continues the walk; tickets of another register or outside the period
            // are skipped.
            if (texteDe(r, "registerId") != registre || !dateDans(texteDe(r, "businessDate"))) return true;
            const int64_t seq = entierOu(r, "sequenceNumber", 0);
            const auto sceau = verifierSceau(DOMAINE_TICKET, r, cle);
            // Only a hash mismatch marks a ticket here. The ticket is still written so the walk
            // goes on, and the refusal comes after the transaction.
            if (!sceau.empty() && sceau[0] == ANOMALIE_HASH) ticketsFaux.push_back(seq);
            // Text records are copied byte for byte; binary ones are written as their decoded
            // JSON.
            tickets.ecrire(binaire ? r.dump() : std::string(texte));
            tickets.ecrire("\n");
            const std::string h = texteDe(r, "hash");
            empreintes.ecrire("ticket;" + std::to_string(seq) + ";" + h + ";" + texteDe(r, "signature") +
                              "\n");
            // The first pair has no leading comma, so the file holds the inside of a JSON array.
            contenuTickets << (nbTickets ? "," : "") << texteCanonique(Json{{"seq", seq}, {"hash", h}});
            ++nbTickets;
            // seqDe keeps the first sequence met and seqA the last, in walk order.
            if (!seqDe) seqDe = seq;
            seqA = seq;
            return true;
          });
          // Closures and JET entries are marked on any seal anomaly, whether of hash or of
          // signature.
          for (const auto& z : t.all(magasins::CLOSURES)) {
            if (texteDe(z, "registerId") != registre || !dateDans(texteDe(z, "period"))) continue;
            const int64_t seq = entierOu(z, "closureSeq", 0);
            if (!verifierSceau(DOMAINE_CLOTURE, z, cle).empty()) cloturesFausses.push_back(seq);
            clotures.ecrire(z.dump() + "\n");
            // Closure and JET CSV lines wait in memory, so the CSV ends up grouped as tickets,
            // then closures, then JET.
            lignesEmpreintesClotures += "cloture;" + std::to_string(seq) + ";" + texteDe(z, "hash") + ";" +
                                        texteDe(z, "signature") + "\n";
            pairesClotures.push_back({seq, texteDe(z, "hash")});
          }
          for (const auto& e : t.all(magasins::JET)) {
            if (texteDe(e, "registerId") != registre || !dateDans(texteDe(e, "occurredAtUtc"))) continue;
            const int64_t seq = entierOu(e, "sequenceNumber", 0);
            if (!verifierSceau(DOMAINE_JET, e, cle).empty()) jetFaux.push_back(seq);
            jet.ecrire(e.dump() + "\n");
            lignesEmpreintesJet += "jet;" + std::to_string(seq) + ";" + texteDe(e, "hash") + ";" +
                                   texteDe(e, "signature") + "\n";
            pairesJet.push_back({seq, texteDe(e, "hash")});
          }
          // Periodic closures are taken as stored, with no register, period or seal test.
          for (const auto& p : t.all(magasins::PERIODIC_CLOSURES)) {
            periodiques.ecrire(p.dump() + "\n");
            pairesPeriodiques.push_back({entierOu(p, "closureSeq", 0), texteDe(p, "hash")});
          }
        });
    // Closed so its content is complete before contentSha256 reads it back.
    contenuTickets.close();
    // Any mismatching record refuses the whole archive; the catch below removes the work files,
    // and no ZIP is written.
    if (!ticketsFaux.empty())
      throw ErreurMetier("Archive refusée avant scellement : " + std::to_string(ticketsFaux.size()) +
                         " ticket(s) ne correspondent pas à leur empreinte (n° " + listeNumeros(ticketsFaux) +
                         "). L’archive doit porter les tickets tels que signés.");
    if (!cloturesFausses.empty())
      throw ErreurMetier("Archive refusée avant scellement : " + std::to_string(cloturesFausses.size()) +
                         " clôture(s) ne correspondent pas à leur empreinte ou à leur signature (n° " +
                         listeNumeros(cloturesFausses) +
                         "). L’archive doit porter les clôtures telles que signées.");
    if (!jetFaux.empty())
      throw ErreurMetier(
          "Archive refusée avant scellement : " + std::to_string(jetFaux.size()) +
          " entrée(s) du journal technique (JET) ne correspondent pas à leur empreinte ou à leur "
          "signature (n° " +
          listeNumeros(jetFaux) + "). L’archive doit porter le journal tel que signé.");
    empreintes.ecrire(lignesEmpreintesClotures);
    empreintes.ecrire(lignesEmpreintesJet);
    // Closing flushes each file and sets its fingerprint; a write error throws here.
    for (auto* f : {&tickets, &clotures, &jet, &periodiques, &empreintes}) f->fermer();

    // contentSha256: keys in canonical order, tickets (the long list) last.
    Empreinte contenu;
    // Turns pairs into a canonical JSON array of {"seq","hash"} objects, in the order the records
    // were read.
    auto paires = [](const std::vector<std::pair<int64_t, std::string>>& v) {
      Json a = Json::array();
      for (const auto& [s, h] : v) a.push_back({{"seq", s}, {"hash", h}});
      return texteCanonique(a);
    };
    // The object is hashed in pieces with keys in order closures, jet, periodic, tickets, and the
    // text must equal what the verifier rebuilds from the records. "periodic" appears only when at
    // least one periodic closure exists.
    contenu.ajouter("{\"closures\":" + paires(pairesClotures) + ",\"jet\":" + paires(pairesJet) + ",");
    if (!pairesPeriodiques.empty()) contenu.ajouter("\"periodic\":" + paires(pairesPeriodiques) + ",");
    contenu.ajouter("\"tickets\":[");
    {
      // Streams the saved ticket pairs in 64 KiB blocks; the loop also takes the final short read,
      // where read fails but gcount is non-zero.
      std::ifstream in(lignesTickets, std::ios::binary);
      std::vector<char> b(1 << 16);
      while (in.read(b.data(), static_cast<std::streamsize>(b.size())) || in.gcount() > 0)
        contenu.ajouter(std::string_view(b.data(), static_cast<size_t>(in.gcount())));
    }
    contenu.ajouter("]}");

    Json m;
    m["formatVersion"] = FORMAT_ARCHIVE;
    m["registerId"] = registre;
    m["publicKeyHex"] = cle;
    // chainId ties the register to its key: the SHA-256 of "registerId:publicKeyHex".
    m["chainId"] = sha256Hex(registre + ":" + cle);
    // Archives are numbered from 1, one past the last number recorded in the state.
    m["archiveSeq"] = entierOu(etat, "lastArchiveSeq", 0) + 1;
    // When the state holds no previous hash, the archive links to hashGenese().
    m["prevArchiveHash"] = texteDe(etat, "prevArchiveHash", hashGenese());
    m["createdAtUtc"] = maintenantIso();
    // The bounds cover whole days, from the first millisecond of du to the last of au.
    m["periodStartUtc"] = du + "T00:00:00.000Z";
    m["periodEndUtc"] = au + "T23:59:59.999Z";
    // JSON null when no ticket fell in the period.
    m["ticketSeqFrom"] = seqDe ? Json(*seqDe) : Json(nullptr);
    m["ticketSeqTo"] = seqA ? Json(*seqA) : Json(nullptr);
    m["ticketCount"] = nbTickets;
    m["jetCount"] = pairesJet.size();
    m["closureCount"] = pairesClotures.size();
    m["periodicCount"] = pairesPeriodiques.size();
    m["contentSha256"] = contenu.fin();
    m["softwareVersion"] = std::string(VERSION_LOGICIEL);

    const Texte cleTxt = texteFichier("cle-publique.txt", cle + "\n");
    const Texte formatTxt = texteFichier("format.txt", FORMAT_ARCHIVE);
    const Texte notice = texteFichier("NOTICE.txt", noticeTxt(identification, m, code));
    const Texte ident = texteFichier("identification.txt", identificationTxt(identification, m, code));
    // std::map sorts paths by bytes, which matches UTF-16 order for ASCII paths, so the table
    // comes out in the order the verifier checks.
    std::map<std::string, std::pair<uint64_t, std::string>>
        table;  // byte order = UTF-16 order for ASCII paths
    // manifeste.json is not listed in its own table.
    for (const Texte* x : {&cleTxt, &formatTxt, &notice, &ident})
      table[x->chemin] = {x->contenu.size(), x->sha};
    for (auto* f : {&tickets, &clotures, &jet, &periodiques, &empreintes})
      table[f->chemin] = {f->taille, f->sha};
    Json fichiers = Json::array();
    for (const auto& [chemin, v] : table)
      fichiers.push_back({{"path", chemin}, {"size", v.first}, {"sha256", v.second}});
    m["files"] = fichiers;
    // Sealing adds manifestHash and signature through natives; a failure there also goes to the
    // catch below.
    const Json scelle = scellerEnregistrement(DOMAINE_MANIFESTE, m, etat, natives);

    ArchiveProduite a;
    a.manifeste = scelle;
    // For example, code "AB12", archive 3, from 2026-03-01 to 2026-03-31 gives
    // "kivano-archive-AB12-3-2026-03-01_2026-03-31.zip".
    a.nomFichier = "kivano-archive-" + code + "-" + std::to_string(m["archiveSeq"].get<int64_t>()) + "-" +
                   du + "_" + au + ".zip";
    a.zip = dossier / a.nomFichier;
    {
      // The stream lives in its own block so the ZIP is flushed and closed before it is read back
      // and hashed below.
      std::ofstream sortie(a.zip, std::ios::binary | std::ios::trunc);
      EcrivainZip z(sortie);
      z.texte("manifeste.json", manifesteJson(scelle));
      z.texte(cleTxt.chemin, cleTxt.contenu);
      z.texte(notice.chemin, notice.contenu);
      // Large entries are copied from their work files with their size and CRC already known.
      for (auto* f : {&tickets, &clotures, &jet, &periodiques, &empreintes})
        z.fichier(f->chemin, f->disque, f->taille, f->crc);
      z.texte(formatTxt.chemin, formatTxt.contenu);
      z.texte(ident.chemin, ident.contenu);
      z.terminer();
    }
    // Work files are removed once they have been copied into the ZIP.
    nettoyer();
    Empreinte zip;
    {
      std::ifstream in(a.zip, std::ios::binary);
      std::vector<char> b(1 << 16);
      while (in.read(b.data(), static_cast<std::streamsize>(b.size())) || in.gcount() > 0) {
        zip.ajouter(std::string_view(b.data(), static_cast<size_t>(in.gcount())));
        a.taille += static_cast<uint64_t>(in.gcount());
      }
    }
    a.zipSha256 = zip.fin();
    a.tickets = nbTickets;
    a.clotures = static_cast<int64_t>(pairesClotures.size());
    a.jet = static_cast<int64_t>(pairesJet.size());
    a.periodiques = static_cast<int64_t>(pairesPeriodiques.size());
    // Summary for the caller with etat "PRODUITE", no native deposit and no JET sequence yet.
    a.resume = {{"zipSha256", a.zipSha256}, {"sizeBytes", a.taille}, {"nomFichier", a.nomFichier},
                {"etat", "PRODUITE"},       {"depotNatif", false},   {"jetSequence", nullptr}};
    // Chain fields come from the sealed manifest, so the summary matches what was signed; at()
    // throws if a key is absent.
    for (const char* c : {"manifestHash", "chainId", "archiveSeq", "prevArchiveHash", "registerId",
                          "periodStartUtc", "periodEndUtc", "createdAtUtc", "formatVersion"})
      a.resume[c] = scelle.at(c);
    return a;
  } catch (...) {
    nettoyer();
    throw;
  }
}

}  // namespace kivano
