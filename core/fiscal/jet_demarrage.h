#pragma once
// Start-up work of the journal (main window, once the fiscal identity is
// loaded, and again after a shop change or a disconnection): genesis entries,
// version change, sequence breaks and key-migration outcomes remembered by
// the identity load, the earlier-migration statement, archives whose journal
// entry is missing, and the training mode read back from the journal.
// Journal writers on other threads wait for it to end.
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "core/commun/json.h"

namespace kivano {

struct Caisse;
class BaseLocale;
class IdentiteFiscale;
class CommandesNatives;

// The gate other writers wait on while the start-up work runs.
class PorteDemarrageJet {
 public:
  void ouvrirTravaux();  // the calling thread runs the work
  void fermerTravaux();
  // Returns at once on the thread running the work or when none runs.
  void attendre();

 private:
  std::mutex mutex_;
  std::condition_variable fin_;
  bool enCours_ = false;
  std::thread::id fil_;
};
PorteDemarrageJet& porteDemarrageJet(Caisse& caisse);

// Steps other features run inside this work, at their place in its order;
// a failing step is logged and the work goes on.
struct EtapesDemarrageJet {
  std::function<void(Caisse&)> activerAvoirsGracieux;  // after the archives, before the training mode
  std::vector<std::function<void(Caisse&)>> ensuite;   // at the end: periodic closures, archive conservation,
                                                       // late business days, pending commissioning
};
EtapesDemarrageJet& etapesDemarrageJet(Caisse& caisse);

struct BilanDemarrageJet {
  bool geneseJet = false;
  bool geneseEcole = false;
  bool changementVersion = false;
  int ruptures = 0;    // SEQUENCE_BREAK written
  int migrations = 0;  // key-migration events written (outcome and earlier-migration statement)
  int archives = 0;    // archives whose jetSequence was recorded
  Json trainingMode;   // enabled of the last TRAINING_TOGGLE, null without one
};

// The start-up checks, in order. `deviceId`/`commerceId` go into the genesis payloads.
BilanDemarrageJet verificationsJournal(Caisse& caisse);

}  // namespace kivano

namespace kivano {

// ARCHIVE payload (scope "archive_fiscale") of an archive summary; the four
// counts are given by the archive builder, or -1 when the entry is written
// after the fact at start-up.
Json payloadArchiveFiscale(const Json& resume, int64_t ticketCount, int64_t closureCount, int64_t jetCount,
                           int64_t periodicCount);

}  // namespace kivano
