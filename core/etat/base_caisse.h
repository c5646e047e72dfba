#pragma once
// The till's local databases, reached the same way by every subsystem.
namespace kivano {

struct Caisse;
class BaseLocale;         // core/db/base_locale.h
class GestionnaireBases;  // core/db/gestionnaire_bases.h

// The databases of the profiles; refused (ErreurMetier, one French message)
// before the application has opened them.
GestionnaireBases& basesDeLaCaisse(Caisse& caisse);
// The database of the active profile, same refusal.
BaseLocale& baseDeLaCaisse(Caisse& caisse);

}  // namespace kivano
