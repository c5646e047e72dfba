// libFuzzer target (clang, KIVANO_FUZZ=ON).
#include "native/src/fiscal_key/fuzz/verification_fuzz.h"

// Always returns 0; a violation aborts inside verifierUneEntree instead.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* donnees, std::size_t taille) {
  kivano::fuzz::verifierUneEntree(donnees, taille);
  return 0;
}
