#include "core/fiscal/cle_sauvegarde.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

#include "core/fiscal/canonique.h"
#include "core/fiscal/scellement.h"

namespace kivano {

SauvegardeSansCleError::SauvegardeSansCleError()
    : ErreurMetier(
          "Cette sauvegarde a été exportée sans la clé de signature : elle ne peut pas remettre en service "
          "cette "
          "caisse. Utilisez une sauvegarde faite depuis Réglages.",
          "SauvegardeSansCleError") {}

namespace {

const char* const kIllisible = "Secret scellé illisible (format inconnu).";

size_t longueurUtf16(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s) {
    if ((c & 0xC0) == 0x80) continue;
    n += c >= 0xF0 ? 2 : 1;
  }
  return n;
}

std::string base64(const std::vector<uint8_t>& o) {
  std::string r(4 * ((o.size() + 2) / 3), '\0');
  const int n =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(r.data()), o.data(), static_cast<int>(o.size()));
  r.resize(static_cast<size_t>(n));
  return r;
}

std::optional<std::vector<uint8_t>> deBase64(const Json& v) {
  if (!v.is_string()) return std::nullopt;
  const std::string& s = v.get_ref<const std::string&>();
  if (s.empty() || s.size() % 4) return std::nullopt;
  std::vector<uint8_t> r(s.size() / 4 * 3);
  const int n =
      EVP_DecodeBlock(r.data(), reinterpret_cast<const unsigned char*>(s.data()), static_cast<int>(s.size()));
  if (n < 0) return std::nullopt;
  size_t remplissage = 0;
  if (s.size() >= 1 && s[s.size() - 1] == '=') ++remplissage;
  if (s.size() >= 2 && s[s.size() - 2] == '=') ++remplissage;
  r.resize(static_cast<size_t>(n) - remplissage);
  return r;
}

std::vector<uint8_t> deriver(const std::string& phrase, const std::vector<uint8_t>& sel) {
  std::vector<uint8_t> cle(32);
  if (PKCS5_PBKDF2_HMAC(phrase.data(), static_cast<int>(phrase.size()), sel.data(),
                        static_cast<int>(sel.size()), ITERATIONS_CLE_SAUVEGARDE, EVP_sha256(),
                        static_cast<int>(cle.size()), cle.data()) != 1)
    throw std::runtime_error("dérivation de la phrase de passe impossible");
  return cle;
}

struct Contexte {
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  ~Contexte() { EVP_CIPHER_CTX_free(c); }
};

std::vector<uint8_t> aleatoire(size_t n) {
  std::vector<uint8_t> r(n);
  if (RAND_bytes(r.data(), static_cast<int>(n)) != 1) throw std::runtime_error("source d'aléa indisponible");
  return r;
}

bool estEtatAvecCle(const Json& etat) {
  const std::string mode = etat.is_object() ? etat.value("keyMode", std::string(MODE_LEGACY)) : "";
  return mode == MODE_LEGACY || mode == MODE_MIGRATION;
}

std::string texte(const Json& o, const char* cle) {
  if (o.is_object() && o.contains(cle) && o.at(cle).is_string()) return o.at(cle).get<std::string>();
  return "";
}

}  // namespace

void verifierPhraseDePasse(const std::string& phrase, const std::string& confirmation) {
  if (phrase.empty()) throw ErreurMetier("Saisissez une phrase de passe.");
  if (longueurUtf16(phrase) < 8) throw ErreurMetier("Phrase de passe trop courte (8 caractères minimum).");
  if (phrase != confirmation) throw ErreurMetier("Les deux saisies ne correspondent pas.");
}

Json scellerCle(const std::string& privateKeyHex, const std::string& phrase) {
  const auto sel = aleatoire(16);
  const auto iv = aleatoire(12);
  auto cle = deriver(phrase, sel);
  Contexte ctx;
  std::vector<uint8_t> ct(privateKeyHex.size() + 16);
  int n = 0, fin = 0;
  const bool ok =
      EVP_EncryptInit_ex(ctx.c, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.c, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(iv.size()), nullptr) == 1 &&
      EVP_EncryptInit_ex(ctx.c, nullptr, nullptr, cle.data(), iv.data()) == 1 &&
      EVP_EncryptUpdate(ctx.c, ct.data(), &n, reinterpret_cast<const unsigned char*>(privateKeyHex.data()),
                        static_cast<int>(privateKeyHex.size())) == 1 &&
      EVP_EncryptFinal_ex(ctx.c, ct.data() + n, &fin) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.c, EVP_CTRL_GCM_GET_TAG, 16, ct.data() + n + fin) == 1;
  OPENSSL_cleanse(cle.data(), cle.size());
  if (!ok) throw std::runtime_error("chiffrement de la clé impossible");
  ct.resize(static_cast<size_t>(n + fin) + 16);
  return Json{{"v", 1},
              {"alg", "AES-GCM"},
              {"kdf", "PBKDF2-SHA256"},
              {"iter", ITERATIONS_CLE_SAUVEGARDE},
              {"salt", base64(sel)},
              {"iv", base64(iv)},
              {"ct", base64(ct)}};
}

std::string descellerCle(const Json& s, const std::optional<std::string>& phrase) {
  if (!s.is_object() || s.value("v", Json()) != 1 || s.value("alg", Json()) != "AES-GCM" ||
      s.value("kdf", Json()) != "PBKDF2-SHA256" || s.value("iter", Json()) != ITERATIONS_CLE_SAUVEGARDE)
    throw ErreurMetier(kIllisible);
  auto sel = deBase64(s.value("salt", Json()));
  auto iv = deBase64(s.value("iv", Json()));
  auto ct = deBase64(s.value("ct", Json()));
  if (!sel || !iv || !ct || sel->size() != 16 || iv->size() != 12 || ct->size() < 16)
    throw ErreurMetier(kIllisible);
  if (!phrase || phrase->empty()) throw ErreurMetier("Saisissez la phrase de passe de cette sauvegarde.");
  auto cle = deriver(*phrase, *sel);
  Contexte ctx;
  const size_t lg = ct->size() - 16;
  std::string clair(lg + 16, '\0');
  int n = 0, fin = 0;
  const bool ok = EVP_DecryptInit_ex(ctx.c, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
                  EVP_CIPHER_CTX_ctrl(ctx.c, EVP_CTRL_GCM_SET_IVLEN, 12, nullptr) == 1 &&
                  EVP_DecryptInit_ex(ctx.c, nullptr, nullptr, cle.data(), iv->data()) == 1 &&
                  EVP_DecryptUpdate(ctx.c, reinterpret_cast<unsigned char*>(clair.data()), &n, ct->data(),
                                    static_cast<int>(lg)) == 1 &&
                  EVP_CIPHER_CTX_ctrl(ctx.c, EVP_CTRL_GCM_SET_TAG, 16, ct->data() + lg) == 1 &&
                  EVP_DecryptFinal_ex(ctx.c, reinterpret_cast<unsigned char*>(clair.data()) + n, &fin) == 1;
  OPENSSL_cleanse(cle.data(), cle.size());
  if (!ok) {
    OPENSSL_cleanse(clair.data(), clair.size());
    throw ErreurMetier("Phrase de passe incorrecte (ou fichier altéré).");
  }
  clair.resize(static_cast<size_t>(n + fin));
  return clair;
}

CleDeSauvegarde preparerCleDeSauvegarde(const Json& etat, bool exclureCle,
                                        const std::optional<std::string>& phrase,
                                        const std::optional<std::string>& confirmation) {
  CleDeSauvegarde r;
  r.fiscalState = etat;
  if (r.fiscalState.is_object()) r.fiscalState.erase("privateKeyHex");
  const std::string cle = texte(etat, "privateKeyHex");
  if (!estEtatAvecCle(etat) || cle.empty()) return r;
  if (exclureCle) {
    r.cleFiscaleExclue = true;
    return r;
  }
  verifierPhraseDePasse(phrase.value_or(""), confirmation.value_or(""));
  r.sealedPrivateKey = scellerCle(cle, *phrase);
  return r;
}

Json etatFiscalRestaure(const Json& etatSauvegarde, const std::optional<Json>& scelle, bool exclue,
                        const std::optional<std::string>& phrase, const std::optional<Json>& etatLocal) {
  Json etat = etatSauvegarde;
  if (scelle) {
    etat["privateKeyHex"] = descellerCle(*scelle, phrase);
    return etat;
  }
  if (exclue && estEtatAvecCle(etatSauvegarde)) {
    const bool garde = etatLocal && texte(*etatLocal, "registerId") == texte(etatSauvegarde, "registerId") &&
                       enMinuscules(texte(*etatLocal, "publicKeyHex")) ==
                           enMinuscules(texte(etatSauvegarde, "publicKeyHex")) &&
                       estHexa(texte(*etatLocal, "privateKeyHex"), 64);
    if (!garde) throw SauvegardeSansCleError();
    etat["privateKeyHex"] = texte(*etatLocal, "privateKeyHex");
  }
  return etat;
}

void verifierGardesRestauration(const GardesRestauration& g) {
  if (g.accepterEtrangere) return;
  if (g.deviceIdSauvegarde != g.deviceIdLocal && !g.baseLocaleVide)
    throw ErreurMetier(
        "Cette sauvegarde provient d'un AUTRE poste : la restaurer remplacerait l'identité fiscale de ce "
        "poste "
        "(risque de doublon de tickets).");
  if (g.commerceIdSauvegarde != g.commerceIdActif)
    throw ErreurMetier(
        "Cette sauvegarde provient d'un AUTRE commerce que le commerce actif (incohérence d'identité "
        "fiscale).");
  if (g.baseLocaleVide) return;

  std::string pertes;
  for (const auto& c : g.chaines) {
    if (c.plusHauteSauvegarde >= c.plusHauteLocale) continue;
    const int64_t n = c.plusHauteLocale - c.plusHauteSauvegarde;
    std::string nom;
    if (c.magasin == "tickets")
      nom = n > 1 ? "tickets" : "ticket";
    else if (c.magasin == "closures")
      nom = n > 1 ? "clôtures" : "clôture";
    else
      nom = n > 1 ? "entrées du journal (JET)" : "entrée du journal (JET)";
    const int64_t de = c.plusHauteSauvegarde + 1;
    std::string plage = n == 1 ? "n° " + std::to_string(de)
                               : "n° " + std::to_string(de) + " à " + std::to_string(c.plusHauteLocale);
    if (!pertes.empty()) pertes += ", ";
    pertes += std::to_string(n) + " " + nom + " (" + plage + ")";
  }
  if (!pertes.empty())
    throw ErreurMetier(
        "Cette sauvegarde est PLUS ANCIENNE que ce poste : la restaurer effacerait " + pertes +
        ", déjà scellés — la caisse reprendrait ensuite des numéros déjà utilisés (fork de la chaîne "
        "fiscale). Restauration refusée. Pour repartir d’une base abîmée, faites une nouvelle mise en "
        "service du poste.");
  std::string liste;
  for (const auto& c : g.chaines) {
    if (c.plusHauteLocale <= 0) continue;
    if (c.hashSauvegardeMemeNumero && c.hashLocal && *c.hashSauvegardeMemeNumero == *c.hashLocal) continue;
    if (!liste.empty()) liste += ", ";
    liste += c.magasin + " n° " + std::to_string(c.plusHauteLocale);
  }
  if (!liste.empty())
    throw ErreurMetier(
        "Cette sauvegarde ne prolonge pas la chaîne fiscale de ce poste (contenu différent au " + liste +
        ") : la restaurer remplacerait des enregistrements déjà scellés par d’autres. Restauration "
        "refusée.");
}

}  // namespace kivano
