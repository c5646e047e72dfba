/*
 * Hands out, on demand, a 32-byte key kept as hex text in the secret store. Each call of the
 * returned function opens the entry and reads it. When the entry is absent, it draws a random key,
 * writes it and reads it back to confirm the store kept it. Any EchecMagasin is logged with the
 * store's name and becomes nullopt.
 */
#include "native/src/fiscal_key/cle_reglages.h"

#include <openssl/crypto.h>

#include "core/commun/chiffrement.h"
#include "core/commun/console.h"
#include "core/commun/empreintes.h"
#include "native/src/lib/octets.h"

namespace kivano {
namespace {

const EntreeSecret kEntree{"kivano.pos", "cle-reglages"};

std::optional<std::vector<uint8_t>> lireCle(MagasinSecrets& magasin) {
  auto texte = magasin.lire(kEntree);
  if (!texte) return std::nullopt;
  auto cle = decoderHex(rognerAscii(*texte));
  effacerSecret(*texte);
  // A present value that does not decode to exactly 32 bytes throws here instead of returning
  // nullopt. The caller therefore never reaches the write below, and the stored value is left as
  // it is.
  if (!cle || cle->size() != 32) throw EchecMagasin("valeur présente mais illisible");
  return cle;
}

}  // namespace

std::function<std::optional<std::vector<uint8_t>>()> fournisseurCleReglages(
    std::shared_ptr<MagasinSecrets> magasin) {
  return [magasin]() -> std::optional<std::vector<uint8_t>> {
    try {
      magasin->ouvrir(kEntree);
      if (auto cle = lireCle(*magasin)) return cle;
      std::vector<uint8_t> neuve = octetsAleatoires(32);
      std::string texte = hexMinuscule(neuve.data(), neuve.size());
      magasin->ecrire(kEntree, texte);
      effacerSecret(texte);
      // The key returned is the one read back, and only after it matches byte for byte what was
      // written.
      auto relue = lireCle(*magasin);
      const bool identique = relue && *relue == neuve;
      OPENSSL_cleanse(neuve.data(), neuve.size());
      if (!identique) throw EchecMagasin("la clé relue diffère de la clé écrite");
      return relue;
    } catch (const EchecMagasin& e) {
      consoleErreur("reglages",
                    "clé des réglages protégés indisponible (magasin " + magasin->nom() + ") : " + e.what());
      return std::nullopt;
    }
  };
}

}  // namespace kivano
