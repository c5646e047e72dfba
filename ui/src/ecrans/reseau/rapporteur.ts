// Window-wide error reporter of the main window: uncaught errors ("fenetre")
// and unhandled failures ("promesse") go to the diagnostic sent with the
// server signal. The till redacts and throttles them.
import { appelerAction } from "../../api";

function envoyer(etape: string, erreur: unknown) {
  const e = erreur instanceof Error ? erreur : null;
  void appelerAction("rapporterErreur", {
    etape,
    nom: e?.name ?? "Error",
    message: e ? e.message : String(erreur),
    pile: e?.stack?.split("\n").slice(1, 2).join("").trim() ?? "",
  }).catch(() => {});
}

let installe = false;
export function installerRapporteurFenetre() {
  if (installe) return;
  installe = true;
  window.addEventListener("error", (ev) => envoyer("fenetre", ev.error ?? ev.message));
  window.addEventListener("unhandledrejection", (ev) => envoyer("promesse", ev.reason));
}

// For screens that catch an error but want it in the diagnostic.
export function rapporterErreur(etape: string, erreur: unknown) {
  envoyer(etape.slice(0, 40), erreur);
}
