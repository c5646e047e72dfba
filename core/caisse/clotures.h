#pragma once
// The till's side of the closures: the Z by hand (right "cloturer_caisse"),
// the periodic closures and late business days after every Z and at
// start-up, the end-of-chain loop, the X reading, and the figures of the
// closures for the screens (one page at a time, never in the till state).
#include <cstdint>
#include <optional>

#include "core/commun/json.h"
#include "core/fiscal/cloture_journaliere.h"

namespace kivano {

struct Caisse;

ContexteCloture contexteCloture(Caisse& caisse);

// Day a Z closes when no real ticket waits: the open session's, else today's.
std::string jourParDefautCloture(Caisse& caisse);

// closeZ: the committed closure, then the periodic closures and late days.
Json cloturerZManuel(Caisse& caisse, const Json& arguments = Json::object());

// Never throws; nothing in training mode for the late days.
void ensurePeriodicClosures(Caisse& caisse, bool finDeChaine = false);

// Z after Z while a real ticket waits (at most 1000), then every periodic
// closure: {dernierZSeq, dernierTicketSeq}.
Json cloturerFinDeChaine(Caisse& caisse);

// The open day's figures (what the next Z would close), for the screen and the printout.
Json lectureX(Caisse& caisse);

// After an X reading was printed (or its printing failed): CLOSURE_X.
void journaliserLectureX(Caisse& caisse, const Json& x, bool imprime);

// Figures shown for a sealed closure: net of gift cards, the 0 % row
// reduced, the rectified day when there is one.
Json figuresCloture(const Json& cloture, const Json& rectification = nullptr);

// A page of daily closures, newest first: {closures: [figures], suivant}.
Json pageClotures(Caisse& caisse, std::optional<int64_t> avant, size_t taille = 20);

// One sealed Z {closureSeq}: {figures, cloture (as sealed), impression (the
// options of its printout)}; "Clôture introuvable." otherwise.
Json detailCloture(Caisse& caisse, const Json& arguments);

// The actions: closeZ, lectureX, listeClotures {avant?}, figuresCloture {closureSeq},
// scellerZFinDeJournee {comptageSaisi}; and the start-up step.
void installerClotures(Caisse& caisse);

}  // namespace kivano
