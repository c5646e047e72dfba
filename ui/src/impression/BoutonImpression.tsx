// A print button of the closures and counts: sends one printout of the till,
// says it printed, or shows why it did not with "Réessayer". A failure never
// holds up the screen it sits on.
import { useState } from "preact/hooks";
import { imprimer } from "./envoi";

interface Compte {
  texte: string;
  echec: boolean;
}

const texte = (e: unknown) => (e instanceof Error ? e.message : String(e));

export function BoutonImpression(p: { document: string; args?: Record<string, unknown>; libelle: string; reussi: string }) {
  const [enCours, setEnCours] = useState(false);
  const [compte, setCompte] = useState<Compte | null>(null);

  async function lancer() {
    setEnCours(true);
    setCompte(null);
    try {
      const r = await imprimer(p.document, p.args ?? {});
      setCompte(r.ok ? { texte: p.reussi, echec: false } : { texte: r.message ?? "", echec: true });
    } catch (e) {
      setCompte({ texte: texte(e), echec: true });
    } finally {
      setEnCours(false);
    }
  }

  return (
    <div class="bouton-impression" style={{ display: "flex", gap: "12px", alignItems: "center", flexWrap: "wrap" }}>
      <button type="button" class="bouton" disabled={enCours} onClick={() => void lancer()}>
        {p.libelle}
      </button>
      {enCours && <span class="discret">Impression en cours…</span>}
      {compte && (
        <span role={compte.echec ? "alert" : "status"} data-impression={compte.echec ? "echec" : "ok"} style={{ display: "flex", gap: "12px", alignItems: "center", flexWrap: "wrap" }}>
          <span style={compte.echec ? { color: "var(--danger)" } : undefined}>{compte.texte}</span>
          {compte.echec && (
            <button type="button" class="bouton" disabled={enCours} onClick={() => void lancer()}>
              Réessayer
            </button>
          )}
        </span>
      )}
    </div>
  );
}
