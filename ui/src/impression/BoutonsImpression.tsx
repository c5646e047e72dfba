// Print buttons for one screen: each sends one or several printouts in order
// through `imprimer`, says it printed, or shows why it did not with
// "Réessayer". Nothing here ever holds up the screen.
import { useEffect, useRef, useState } from "preact/hooks";
import { imprimer } from "./envoi";

export interface Impression {
  document: string;
  args: Record<string, unknown>;
}
export interface ChoixImpression {
  libelle: string;
  impressions: Impression[];
  fait?: string; // status once printed
}

const message = (e: unknown) => (e instanceof Error ? e.message : String(e));

export function BoutonsImpression(p: { boutons: ChoixImpression[]; auto?: number }) {
  const [enCours, setEnCours] = useState(false);
  const [compte, setCompte] = useState<{ texte: string; echec: boolean; reprise?: ChoixImpression } | null>(null);
  const lance = useRef(false);

  async function lancer(b: ChoixImpression) {
    setEnCours(true);
    setCompte(null);
    try {
      for (const i of b.impressions) {
        const r = await imprimer(i.document, i.args);
        if (!r.ok) return setCompte({ texte: r.message ?? "", echec: true, reprise: b });
      }
      setCompte({ texte: b.fait ?? "Imprimé.", echec: false });
    } catch (e) {
      setCompte({ texte: message(e), echec: true, reprise: b });
    } finally {
      setEnCours(false);
    }
  }

  // `auto`: the index of a button to print at once (e.g. right after a refund).
  useEffect(() => {
    if (p.auto === undefined || lance.current || !p.boutons[p.auto]) return;
    lance.current = true;
    void lancer(p.boutons[p.auto]);
  }, []);

  return (
    <div class="impressions" style={{ display: "grid", gap: "6px" }}>
      <div style={{ display: "flex", gap: "8px", flexWrap: "wrap" }}>
        {p.boutons.map((b) => (
          <button key={b.libelle} type="button" class="bouton" disabled={enCours} onClick={() => void lancer(b)}>
            🖨️ {b.libelle}
          </button>
        ))}
      </div>
      {enCours && (
        <p class="discret" aria-live="polite">
          Impression en cours…
        </p>
      )}
      {compte && (
        <div role={compte.echec ? "alert" : "status"} data-impression={compte.echec ? "echec" : "ok"} style={{ display: "flex", gap: "12px", alignItems: "center", flexWrap: "wrap" }}>
          <span style={compte.echec ? { color: "var(--danger)" } : undefined}>{compte.texte}</span>
          {compte.echec && compte.reprise && (
            <button type="button" class="bouton" disabled={enCours} onClick={() => void lancer(compte.reprise!)}>
              Réessayer
            </button>
          )}
        </div>
      )}
    </div>
  );
}

// The vouchers of a list of credit notes, one button each.
export const boutonsBons = (avoirs: { id: string; code: string; carteCadeau?: boolean }[]): ChoixImpression[] =>
  avoirs.map((a) => ({
    libelle: `${a.carteCadeau ? "Carte cadeau" : "Bon"} ${a.code}`,
    impressions: [{ document: "bon", args: { avoirId: a.id } }],
    fait: `Bon ${a.code} imprimé.`,
  }));

// One button for one printout.
export const BoutonImpression = (p: { document: string; args?: Record<string, unknown>; libelle: string; reussi: string }) => (
  <BoutonsImpression boutons={[{ libelle: p.libelle, impressions: [{ document: p.document, args: p.args ?? {} }], fait: p.reussi }]} />
);
