#pragma once
// The till's local databases, reached the same way by every subsystem.
namespace kivano {

struct Caisse;
class BaseLocale;         // core/db/base_locale.h
class GestionnaireBases;  // core/db/gestionnaire_bases.h
class Reglages;           // core/db/reglages.h

// The databases of the profiles. The application always gives them (checked
// at start by verifierCablage): a till without them is a wiring fault
// (ErreurCablage naming "bases locales"), never a skipped read or write.
GestionnaireBases& basesDeLaCaisse(Caisse& caisse);
// The database of the active profile, same refusal.
BaseLocale& baseDeLaCaisse(Caisse& caisse);
// The per-machine settings, same rule ("réglages du poste").
Reglages& reglagesDeLaCaisse(Caisse& caisse);

}  // namespace kivano
