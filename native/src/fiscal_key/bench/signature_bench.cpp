// Signing and verification throughput: through the command layer (2 KB
// canonical text) next to raw OpenSSL on the same machine. Prints figures only.
#include <openssl/evp.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>

#include "native/src/fiscal_key/canonique.h"
#include "native/src/fiscal_key/ed25519.h"
#include "native/src/fiscal_key/magasin_fichier.h"
#include "native/src/fiscal_key/magasin_memoire.h"
#include "native/src/lib/espace_fiscal.h"
#include "native/src/lib/installation.h"
#include "native/src/lib/octets.h"

namespace {

using namespace kivano;

double mesurer(const char* nom, const std::function<void()>& operation) {
  using horloge = std::chrono::steady_clock;
  for (int i = 0; i < 50; ++i) operation();
  long n = 0;
  const auto debut = horloge::now();
  auto fin = debut;
  do {
    for (int i = 0; i < 100; ++i) operation();
    n += 100;
    fin = horloge::now();
  } while (fin - debut < std::chrono::seconds(1));
  const double secondes = std::chrono::duration<double>(fin - debut).count();
  const double parSeconde = static_cast<double>(n) / secondes;
  std::printf("%-52s %10.0f op/s  %8.2f us/op\n", nom, parSeconde, 1e6 / parSeconde);
  return parSeconde;
}

// Appends line objects until the text reaches 1950 bytes, then closes with the totals and a
// 64-character `prevHash`. The keys match the TICKET rule exactly, with no other domain's
// discriminant, so `verifierCanonique` accepts it. The total equals the line count times 250, one
// unit at 250 each.
std::string canonique2k(const std::string& reg) {
  std::string s = R"({"registerId":")";
  s += reg;
  s += R"(","sequenceNumber":42,"ticketType":"SALE","lines":[)";
  int i = 0;
  while (s.size() < 1950) {
    if (i > 0) s += ',';
    s += R"({"sku":"ART-)";
    s += std::to_string(i);
    s += R"(","qtyMilli":1000,"unitPriceCents":250,"vatRatePpm":55000})";
    ++i;
  }
  s += R"(],"totals":{"totalTtcCents":)";
  s += std::to_string(i * 250);
  s += R"(},"prevHash":")";
  s.append(64, '0');
  s += "\"}";
  return s;
}

}  // namespace

int main() {
  initialiser_service();

  const std::string reg = "REG-000000000000000000000001";
  const std::string texte = canonique2k(reg);
  std::printf("canonique : %zu octets\n", texte.size());

  // Raw OpenSSL, key already loaded.
  uint8_t graine[32];
  // A fresh random seed on each run, so the figures never depend on a fixed key.
  ed25519::aleaSysteme(graine, sizeof graine);
  EVP_PKEY* cle = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, graine, 32);
  uint8_t publique[32];
  std::size_t lp = 32;
  EVP_PKEY_get_raw_public_key(cle, publique, &lp);
  EVP_PKEY* clePub = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, publique, 32);
  // The raw figures sign the 64-character hex digest, not the canonical text.
  const std::string hash = sha256Hex(texte);
  uint8_t sig[64];
  // The context is created and freed on every call, so that cost is inside the figure. With
  // Ed25519, OpenSSL takes a null digest and signs in one shot.
  const double brutSigne = mesurer("OpenSSL brut : Ed25519 signe 64 octets", [&] {
    EVP_MD_CTX* c = EVP_MD_CTX_new();
    std::size_t l = 64;
    EVP_DigestSignInit(c, nullptr, nullptr, nullptr, cle);
    EVP_DigestSign(c, sig, &l, reinterpret_cast<const uint8_t*>(hash.data()), hash.size());
    EVP_MD_CTX_free(c);
  });
  const double brutVerifie = mesurer("OpenSSL brut : Ed25519 verifie 64 octets", [&] {
    EVP_MD_CTX* c = EVP_MD_CTX_new();
    EVP_DigestVerifyInit(c, nullptr, nullptr, nullptr, clePub);
    EVP_DigestVerify(c, sig, 64, reinterpret_cast<const uint8_t*>(hash.data()), hash.size());
    EVP_MD_CTX_free(c);
  });
  // Each call derives the key pair from the seed again and hashes the whole text before signing.
  mesurer("OpenSSL brut : SHA-256 du canonique + cle + signe", [&] {
    ed25519::Paire p;
    ed25519::deriver(graine, p);
    auto s = ed25519::signer(p, sha256Hex(texte));
    (void)s;
  });

  // Measures parsing and the domain rules alone, without any key work.
  mesurer("verification du canonique seule",
          [&] { verifierCanonique(texte, DomaineSignature::Ticket, reg); });

  auto memoire = std::make_shared<MagasinMemoire>();
  RegistreCommandes registre;
  installerCommandesNatives(registre, std::filesystem::temp_directory_path(), memoire);
  // Keys are created before any signing, and `registerIsNew` marks the register as new.
  registre.appeler("fiscal_key_init", {{"registerId", reg}, {"registerIsNew", true}});
  const Json args = {{"registerId", reg}, {"domain", "TICKET"}, {"canonical", texte}};
  const double commandeSigne =
      mesurer("fiscal_sign 2 Ko (commande, magasin memoire)", [&] { registre.appeler("fiscal_sign", args); });

  // The folder is emptied first so the file store starts without keys, and it is removed again
  // once the measurements end.
  const auto dossier = std::filesystem::temp_directory_path() / "kivano-native-bench";
  std::filesystem::remove_all(dossier);
  RegistreCommandes registreFichier;
  installerCommandesNatives(registreFichier, dossier,
                            std::make_shared<MagasinFichier>(dossier / "trousseau"));
  registreFichier.appeler("fiscal_key_init", {{"registerId", reg}, {"registerIsNew", true}});
  mesurer("fiscal_sign 2 Ko (commande, magasin fichier)",
          [&] { registreFichier.appeler("fiscal_sign", args); });

  // A single signature supplies the verify arguments, with its answer fields renamed to what
  // `fiscal_verify` expects.
  const Json signe = registre.appeler("fiscal_sign", args).valeur;
  const Json verif = {{"hashHex", signe["hash"]},
                      {"signatureHex", signe["signature"]},
                      {"publicKeyHex", signe["public_key_hex"]}};
  const double commandeVerifie =
      mesurer("fiscal_verify (commande)", [&] { registre.appeler("fiscal_verify", verif); });
  std::filesystem::remove_all(dossier);

  // Shows how many times slower the command path is than the raw path. For example, 20000 raw op/s
  // against 10000 command op/s prints x2.00.
  std::printf("cout de la couche commande : signe x%.2f, verifie x%.2f du brut\n", brutSigne / commandeSigne,
              brutVerifie / commandeVerifie);
  EVP_PKEY_free(cle);
  EVP_PKEY_free(clePub);
  return 0;
}
