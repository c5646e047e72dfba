/*
 * Declares the till-state fields owned by the fiscal subsystem, each with a default value, a type
 * description and help text, and four of the five in the group BASE.
 */
#include "core/fiscal/champs_fiscal.h"

namespace kivano {

const DeclarationEtat& champsFiscal() {
  using namespace groupes;
  // The function-local static is built once, on the first call, and the returned reference stays
  // valid for the rest of the program; the second string names this source file.
  static const DeclarationEtat d{
      "fiscal",
      "core/fiscal/champs_fiscal.cpp",
      {
          {"fiscal", nullptr, "any", "Fiscal head of the till (register id, sequences), loaded at boot."},
          {"trainingMode", false, "boolean", "Training mode: tickets are not fiscal.", {BASE}},
          {"ecoleAConfirmer",
           nullptr,
           "{ enabled: boolean } | null",
           "Training-mode switch awaiting confirmation.",
           {BASE}},
          {"jetWriteError", nullptr, "any", "Last failure to write the technical event journal.", {BASE}},
          {"verificationIntegrite",
           nullptr,
           "any",
           "Integrity check run in the background: {enCours, etape, faits, total} then its result.",
           {BASE}},
      },
  };
  return d;
}

}  // namespace kivano
