/*
 * Turns each fiscal sync pass into degraded-mode journal events. It remembers the failure run and
 * the previous pending count between calls. A failure run emits the start event once, at the
 * threshold, and the next success emits the end event and resets the run.
 */
#include "core/fiscal/jet_degrade.h"

#include "core/commun/horloge.h"

namespace kivano {

std::vector<EvenementDegrade> SuiviModeDegrade::apresPasse(const PasseSyncFiscale& p) {
  std::vector<EvenementDegrade> evenements;
  if (!p.succes) {
    // Only the first failure of a run sets the start time, which both the start and the end events
    // report.
    if (echecs_ == 0) depuisMs_ = p.debutMs;
    ++echecs_;
    if (!degrade_ && echecs_ >= PASSES_AVANT_MODE_DEGRADE) {
      degrade_ = true;
      evenements.push_back(
          {"DEGRADED_MODE_START", Json{{"reason", p.horsLigne ? "offline" : "fiscal_push_failed"},
                                       {"error", p.erreur},
                                       {"blocage", p.blocage},
                                       {"since", isoUtc(depuisMs_)},
                                       {"passesFailed", echecs_}}});
    }
  } else {
    if (degrade_) {
      evenements.push_back({"DEGRADED_MODE_END", Json{{"since", isoUtc(depuisMs_)},
                                                      {"durationMs", p.finMs - depuisMs_},
                                                      {"passesFailed", echecs_}}});
    }
    // The previous pending count is stored after every pass, failed ones included. For example, 4
    // pending before and 0 after a successful pass gives itemsFlushed 4.
    if (enAttentePrecedent_ && *enAttentePrecedent_ > 0 && p.enAttente == 0) {
      evenements.push_back(
          {"DATA_CENTRALIZED", Json{{"itemsFlushed", *enAttentePrecedent_}, {"at", isoUtc(p.finMs)}}});
    }
    degrade_ = false;
    echecs_ = 0;
  }
  enAttentePrecedent_ = p.enAttente;
  return evenements;
}

}  // namespace kivano
