/*
 * Declares the till-state fields of the "clients" group. Each has a null default, type "any", a
 * description of its content and the BASE group.
 */
#include "core/clients/champs_clients.h"

namespace kivano {

const DeclarationEtat& champsClients() {
  using namespace groupes;
  // Static local built on first call, so every caller gets the same declaration object.
  static const DeclarationEtat d{
      "clients",
      "core/clients/champs_clients.cpp",
      {
          {"fideliteConfig",
           nullptr,
           "any",
           "The shop's loyalty programme (points or stamps), or null.",
           {BASE}},
          {"lastAccrual", nullptr, "any", "Loyalty credit of the last sale, or null.", {BASE}},
          {"rechercheClientsServeur",
           nullptr,
           "any",
           "Answer of the server's customer search for the picker ({numero, q, etat, clients}).",
           {BASE}},
          {"rechercheCarte",
           nullptr,
           "any",
           "Outcome of a card unknown on this till looked up on the server ({etat, numero, code, message?}).",
           {BASE}},
          {"enregistrementClient",
           nullptr,
           "any",
           "Outcome of the last customer creation ({etat, numero, client?, message?}).",
           {BASE}},
          {"fusionClients",
           nullptr,
           "any",
           "Outcome of the last merge of two customer files ({etat, numero, garder?, message?}).",
           {BASE}},
      }};
  return d;
}

}  // namespace kivano
