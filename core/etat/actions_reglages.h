#pragma once
namespace kivano {
struct Caisse;
// Actions of the settings keys for the screens: "reglageLire" {cle} →
// {valeur}, "reglageEcrire" {cle, valeur}, "reglageSupprimer" {cle}.
void installerReglages(Caisse& caisse);
}  // namespace kivano
