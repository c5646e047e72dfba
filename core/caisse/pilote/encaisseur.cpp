// Crash driver: starts a till on the data folder given, then completes sales
// without end, writing "pret" once started and each acknowledged ticket's
// sequence number on its own line. The crash test kills it at random moments.
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <string>

#include "core/caisse/pilote/caisse_autonome.h"

using namespace kivano;

namespace {

void ecrireLigne(const std::string& texte) {
  const std::string l = texte + "\n";
  // One write per line: a line is either whole in the pipe or absent.
  if (write(1, l.data(), l.size()) != static_cast<ssize_t>(l.size())) _exit(3);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage : %s <dossier de données>\n", argv[0]);
    return 2;
  }
  try {
    CaisseAutonome caisse(argv[1]);
    ecrireLigne("pret");
    const Json lignes = Json::array({ligneExemple(1, 130), ligneExemple(2, 245, 2000), ligneExemple(3, 990)});
    const Json paiements = {{"payments", Json::array({Json{{"method", "cash"}, {"amountCents", 1610}}})}};
    for (;;) {
      caisse.panier(lignes);
      const Json t = caisse.actions().appeler("checkout", paiements);
      ecrireLigne(std::to_string(t.at("sequenceNumber").get<int64_t>()));
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "encaisseur : %s\n", e.what());
    return 1;
  }
}
