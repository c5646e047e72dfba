// One place that shows the French message of a refused action.
import { useState } from "preact/hooks";
import { ErreurCaisse } from "./api";

let montrer: ((m: string | null) => void) | null = null;

export function afficherErreur(e: unknown) {
  const message = e instanceof Error ? e.message : String(e);
  if (montrer) montrer(message);
  else alert(message);
}

// The next gesture that succeeds takes the message away.
export function effacerErreur() {
  montrer?.(null);
}

// Runs an action and shows its refusal; returns undefined when refused.
export async function tenter<T>(f: () => Promise<T>): Promise<T | undefined> {
  try {
    return await f();
  } catch (e) {
    if (e instanceof ErreurCaisse || e instanceof Error) afficherErreur(e);
    return undefined;
  }
}

export function BandeauErreur() {
  const [message, setMessage] = useState<string | null>(null);
  montrer = setMessage;
  if (!message) return null;
  return (
    <div class="bandeau-erreur" role="alert">
      <span>{message}</span>
      <button class="bouton" onClick={() => setMessage(null)}>
        OK
      </button>
    </div>
  );
}
