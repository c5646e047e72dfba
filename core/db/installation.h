#pragma once
namespace kivano {
struct Caisse;
// Actions of the settings keys for the screens: "reglageLire" {cle} →
// {valeur}, "reglageEcrire" {cle, valeur}, "reglageSupprimer" {cle}.
void installerDb(Caisse& caisse);
}  // namespace kivano
