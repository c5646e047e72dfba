#pragma once
namespace kivano {
struct Caisse;
// Plugs the fiscal identity load into the boot (reloadForActiveDb step 2):
// reconciles the register generation with the native store, then loads or
// creates the identity of the active shop database. The hook returns the
// `fiscal` field of the till state (the fiscal state without any private key).
void installerFiscal(Caisse& caisse);
}  // namespace kivano
