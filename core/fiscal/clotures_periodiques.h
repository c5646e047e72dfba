#pragma once
// Monthly and yearly closures over the register's daily closures, in their
// own chain. Only complementary closures are ever added for Z that an
// existing closure of the period does not cover; none is rewritten.
#include <string>
#include <vector>

#include "core/commun/json.h"
#include "core/fiscal/cloture_journaliere.h"

namespace kivano {

struct PeriodiquePrevue {
  std::string kind;     // "MONTHLY" or "YEARLY"
  std::string periode;  // "YYYY-MM" or "YYYY"
  std::vector<Json> z;  // the Z of the run, in closureSeq order
  bool complementaire = false;
};

// The closures due, monthly first then yearly, for periods strictly before
// `moisCourant` ("YYYY-MM", its year for the yearly ones), or every period
// at the end of a chain. `zs` and `existantes` in sequence order.
std::vector<PeriodiquePrevue> planifierPeriodiques(const std::vector<Json>& zs,
                                                   const std::vector<Json>& existantes,
                                                   const std::string& moisCourant, bool finDeChaine);

// The record's fields (without closureSeq, prevHash, createdAtUtc).
Json champsPeriodique(const PeriodiquePrevue& p, const std::string& registerId);

struct BilanPeriodiques {
  std::vector<Json> scellees;
  std::vector<std::string> restantes;  // "{kind} {period}" still due after the run
};

// Seals and commits every closure due, each in the fiscal queue, and
// journals PERIODIC_CLOSURE for each. The first failure stops the run (it
// is logged; the next Z or start-up retries). Never throws.
BilanPeriodiques assurerCloturesPeriodiques(ContexteCloture& c, bool finDeChaine = false);

}  // namespace kivano
