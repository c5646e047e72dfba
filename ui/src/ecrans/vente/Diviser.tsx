// "Diviser": the cart split in parts (equal parts, or line by line), each part
// paid in its own payment dialog, then all sealed at once. The till computes
// the parts; this screen only says how to cut.
import { useEffect, useRef, useState } from "preact/hooks";
import { appelerAction } from "../../api";
import { Dialogue } from "./Dialogue";
import { DialoguePaiement } from "./Paiement";
import { type Entree, LIBELLES, engagements } from "./reglement";
import { euros, quantite } from "./saisie";
import type { Encaissement } from "./VenteEncaissee";

interface LignePart {
  key: string;
  label: string;
  qtyMilli: number;
  totalCents: number;
  discountCents: number;
}
interface Part {
  lignes: LignePart[];
  totalCents: number;
}
interface LignePanier {
  key: string;
  label: string;
  emoji?: string;
  qtyMilli: number;
  byMeasure?: boolean;
}
interface Reglement {
  entrees: Entree[];
  renduCents: number;
}

const PARTS_MAX = 20;
// Whole pieces can be shared piece by piece; anything else goes whole to one part.
const enPieces = (l: LignePanier) => !l.byMeasure && l.qtyMilli % 1000 === 0;

// The cut in the till's terms: every line named (a line left out would form
// a part of its own). Part numbers start at 1; part 1 takes what the others do not.
function affectations(lignes: LignePanier[], choix: Record<string, number[]>) {
  return lignes.map((l) => {
    const c = choix[l.key] ?? [];
    const parts = enPieces(l)
      ? c.map((n, k) => ({ part: k + 1, qtyMilli: n * 1000 })).filter((x) => x.part > 1 && x.qtyMilli > 0)
      : [{ part: (c[0] ?? 0) + 1 }];
    return { key: l.key, parts };
  });
}

export function DialogueDiviser(p: { lignes: LignePanier[]; clientRattache: boolean; surFermer: () => void; surEncaisse: (e: Encaissement) => void }) {
  const [mode, setMode] = useState<"egal" | "article">("egal");
  const [n, setN] = useState(2);
  // Per line: pieces per part (index 0 unused: part 1 takes the rest), or [part index] for a line that goes whole.
  const [choix, setChoix] = useState<Record<string, number[]>>({});
  const [parts, setParts] = useState<Part[] | null>(null);
  const [reglements, setReglements] = useState<(Reglement | null)[]>([]);
  const [payant, setPayant] = useState<number | null>(null);
  const [message, setMessage] = useState("");
  const [enCours, setEnCours] = useState(false);
  const verrou = useRef(false);
  const payantRef = useRef<number | null>(null);
  payantRef.current = payant;

  useEffect(() => {
    const args = mode === "egal" ? { mode, n } : { mode, affectations: affectations(p.lignes, choix) };
    let actuel = true;
    appelerAction<{ parts: Part[] }>("preparerPartage", args).then(
      (r) => {
        if (!actuel) return;
        setParts(r.parts);
        setReglements(r.parts.map(() => null));
        setMessage("");
      },
      (e) => {
        if (!actuel) return;
        setParts(null);
        setReglements([]);
        setMessage(e instanceof Error ? e.message : String(e));
      },
    );
    return () => {
      actuel = false;
    };
  }, [mode, n, choix]);

  useEffect(() => {
    const echap = (ev: KeyboardEvent) => {
      if (ev.key === "Escape" && payantRef.current === null && !verrou.current) p.surFermer();
    };
    window.addEventListener("keydown", echap);
    return () => window.removeEventListener("keydown", echap);
  }, []);

  const changerN = (v: number) => {
    const m = Math.max(2, Math.min(PARTS_MAX, v));
    setN(m);
    // Lines sent to a part that no longer exists come back to part 1.
    const c: Record<string, number[]> = {};
    for (const l of p.lignes) {
      const a = choix[l.key];
      if (!a) continue;
      c[l.key] = enPieces(l) ? a.slice(0, m) : a[0] < m ? a : [0];
    }
    setChoix(c);
  };

  const pieces = (l: LignePanier, k: number) => (choix[l.key] ?? [])[k] ?? 0;
  const restePart1 = (l: LignePanier) => l.qtyMilli / 1000 - (choix[l.key] ?? []).slice(1).reduce((s, x) => s + (x ?? 0), 0);
  const changerPieces = (l: LignePanier, k: number, delta: number) => {
    const a = [...(choix[l.key] ?? [])];
    while (a.length < n) a.push(0);
    a[k] = Math.max(0, a[k] + delta);
    if (delta > 0 && restePart1(l) <= 0) return;
    setChoix({ ...choix, [l.key]: a });
  };

  const tousPayes = !!parts && parts.length > 0 && reglements.every((r) => r !== null);
  const valider = async () => {
    if (!parts || !tousPayes || verrou.current) return;
    verrou.current = true;
    setEnCours(true);
    setMessage("");
    try {
      const r = await appelerAction<{ tickets: any[] }>("checkoutSplit", {
        parts: parts.map((x) => x.lignes.map((l) => ({ key: l.key, qtyMilli: l.qtyMilli }))),
        payments: reglements.map((x) => x!.entrees),
      });
      p.surEncaisse({
        totalCents: parts.reduce((s, x) => s + x.totalCents, 0),
        renduCents: reglements.reduce((s, x) => s + (x?.renduCents ?? 0), 0),
        tickets: r.tickets ?? [],
      });
    } catch (e) {
      setMessage(e instanceof Error ? e.message : String(e));
      verrou.current = false;
      setEnCours(false);
    }
  };

  const autres = (i: number) => engagements(reglements.filter((_, j) => j !== i).map((x) => x?.entrees ?? []));
  return (
    <Dialogue
      titre="Diviser"
      classe="diviser"
      gardeFond
      surFermer={() => !verrou.current && p.surFermer()}
      pied={
        <button class="bouton principal" disabled={!tousPayes || enCours} onClick={() => void valider()}>
          Valider le partage
        </button>
      }
    >
      <div class="interrupteur" role="group" aria-label="Mode de partage">
        <button class={mode === "egal" ? "actif" : ""} onClick={() => setMode("egal")}>
          🟰 Parts égales
        </button>
        <button class={mode === "article" ? "actif" : ""} onClick={() => setMode("article")}>
          🍽️ Par article
        </button>
      </div>
      <div class="diviser-nombre">
        <span>Nombre de parts</span>
        <button class="bouton" aria-label="Une part de moins" disabled={n <= 2} onClick={() => changerN(n - 1)}>
          −
        </button>
        <strong data-nombre-parts>{n}</strong>
        <button class="bouton" aria-label="Une part de plus" disabled={n >= PARTS_MAX} onClick={() => changerN(n + 1)}>
          +
        </button>
      </div>
      {mode === "article" && (
        <div class="diviser-lignes" aria-label="Articles à répartir">
          {p.lignes.map((l) => (
            <div class="diviser-ligne">
              <span class="diviser-libelle">
                {l.emoji} {l.label} <small class="discret">× {quantite(l.qtyMilli)}</small>
              </span>
              <div class="diviser-choix">
                {Array.from({ length: n }, (_, k) =>
                  enPieces(l) ? (
                    <span class="diviser-pieces">
                      <small>Part {k + 1}</small>
                      {k === 0 ? (
                        <strong>{restePart1(l)}</strong>
                      ) : (
                        <>
                          <button class="bouton" aria-label={`Un ${l.label} de moins pour la part ${k + 1}`} disabled={pieces(l, k) === 0} onClick={() => changerPieces(l, k, -1)}>
                            −
                          </button>
                          <strong>{pieces(l, k)}</strong>
                          <button class="bouton" aria-label={`Un ${l.label} de plus pour la part ${k + 1}`} disabled={restePart1(l) <= 0} onClick={() => changerPieces(l, k, 1)}>
                            +
                          </button>
                        </>
                      )}
                    </span>
                  ) : (
                    <button class={`bouton ${((choix[l.key] ?? [0])[0] ?? 0) === k ? "actif" : ""}`} onClick={() => setChoix({ ...choix, [l.key]: [k] })}>
                      Part {k + 1}
                    </button>
                  ),
                )}
              </div>
            </div>
          ))}
        </div>
      )}
      {message && (
        <div class="message" role="alert">
          {message}
        </div>
      )}
      <div class="diviser-parts">
        {parts?.map((x, i) => {
          const r = reglements[i];
          return (
            <section class="diviser-part" aria-label={`Part ${i + 1}`}>
              <div class="diviser-part-entete">
                <strong>Part {i + 1}</strong>
                <strong data-total-part>{euros(x.totalCents)}</strong>
              </div>
              <ul>
                {x.lignes.map((l) => (
                  <li>
                    <span>
                      {quantite(l.qtyMilli)} × {l.label}
                      {l.discountCents > 0 && <small class="remise"> (−{euros(l.discountCents)})</small>}
                    </span>
                    <span>{euros(l.totalCents)}</span>
                  </li>
                ))}
              </ul>
              {r ? (
                <div class="diviser-paye">
                  <span>
                    Payée ✓ {r.entrees.map((e) => `${LIBELLES[e.method]} ${euros(e.amountCents)}`).join(", ")}
                  </span>
                  <button class="bouton" onClick={() => setPayant(i)}>
                    Modifier
                  </button>
                </div>
              ) : (
                <button class="bouton principal" onClick={() => setPayant(i)}>
                  Payer la part {i + 1}
                </button>
              )}
            </section>
          );
        })}
      </div>
      {payant !== null && parts?.[payant] && (
        <DialoguePaiement
          titre={`Paiement — part ${payant + 1} sur ${parts.length}`}
          totalCents={parts[payant].totalCents}
          clientRattache={p.clientRattache}
          entreesInitiales={reglements[payant]?.entrees}
          engageAilleurs={autres(payant)}
          libelleValider="Valider cette part"
          surFermer={() => setPayant(null)}
          surValider={async (entrees, renduCents) => {
            const copie = [...reglements];
            copie[payant] = { entrees, renduCents };
            setReglements(copie);
            setPayant(null);
          }}
        />
      )}
    </Dialogue>
  );
}
