#pragma once
// Schema of the profile databases: the declarative store list, its version
// and the upgrade procedure run by every open.
#include <string>
#include <vector>

#include "core/db/base_locale.h"

namespace kivano {

inline constexpr int DB_VERSION = 41;

// Every store with its key path and indexes, in upgrade order.
const std::vector<MagasinDecl>& SCHEMA_STORES();
const MagasinDecl* declarationMagasin(const std::string& nom);

// The upgrade procedure (historical steps, re-keying of price overrides below
// version 33, then creation of every missing store and index).
void upgradeSchema(MiseANiveau& maj, int ancienneVersion);

// Price key of an override: the variant id, or "{variantId}|{formatId}".
std::string clePrix(const Json& enregistrement);

}  // namespace kivano
