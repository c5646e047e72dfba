// Return without ticket: articles of the catalogue found by barcode, SKU or
// name, the price refunded and the shelf price, the reason; always paid back
// in credit note.
import { BoutonsImpression } from "../../impression/BoutonsImpression";
import { boutonsRemboursement } from "./impressions_retour";
import { ChampsMotif, type MotifRetour } from "./ChampsMotif";
import { useState } from "preact/hooks";
import { appelerAction } from "../../api";
import { Erreur, useEnvoi } from "../envoi";
import { euros, lirePrixMilliCents } from "../vente/saisie";

interface Article {
  variantId: string;
  label: string;
  prixMilliCents: number;
  vatRatePpm: number;
}
interface Ligne extends Article {
  quantite: string;
  prix: string;
}

// The first active variant matching the typed code or name, with its shelf
// price: the till searches its catalogue, the window never holds it.
async function chercher(texte: string): Promise<Article | null> {
  const t = texte.trim();
  if (!t) return null;
  const r = await appelerAction<{ articles: any[] }>("rechercherArticles", { texte: t, maximum: 1 });
  const a = r.articles[0];
  if (!a) return null;
  return { variantId: a.variantId, label: a.label, prixMilliCents: a.prixMilliCents, vatRatePpm: a.vatRatePpm };
}

const prixTexte = (milli: number) => (milli / 100000).toFixed(2).replace(".", ",");

export function RetourSansTicket(p: { motifs: MotifRetour[] }) {
  const [recherche, setRecherche] = useState("");
  const [lignes, setLignes] = useState<Ligne[]>([]);
  const [motif, setMotif] = useState("");
  const [commentaire, setCommentaire] = useState("");
  const [ref, setRef] = useState("");
  const [resultat, setResultat] = useState<any>(null);
  const { erreur, setErreur, occupe, executer } = useEnvoi();

  async function ajouter(e: Event) {
    e.preventDefault();
    let a: Article | null;
    try {
      a = await chercher(recherche);
    } catch (err) {
      return setErreur(err instanceof Error ? err.message : String(err));
    }
    if (!a) return setErreur("Article introuvable dans le catalogue.");
    setErreur(null);
    setLignes([...lignes, { ...a, quantite: "1", prix: prixTexte(a.prixMilliCents) }]);
    setRecherche("");
  }

  function valider() {
    const m = p.motifs.find((x) => x.code === motif);
    if (!m) return setErreur("Choisissez le motif du retour.");
    const envoi = [];
    for (const l of lignes) {
      const prix = lirePrixMilliCents(l.prix);
      if (prix === null) return setErreur(`« ${l.label} » : prix illisible.`);
      if (!/^\d+$/.test(l.quantite.trim())) return setErreur(`« ${l.label} » : quantité entière attendue.`);
      envoi.push({
        variantId: l.variantId,
        label: l.label,
        qtyMilli: Number(l.quantite.trim()) * 1000,
        prixSaisiMilliCents: prix,
        prixRayonMilliCents: l.prixMilliCents,
        vatRatePpm: l.vatRatePpm,
      });
    }
    const args: Record<string, unknown> = { lignes: envoi, motifCode: m.code, motifLibelle: m.libelle, motifCommentaire: commentaire };
    if (ref.trim()) args.refAncienTicket = ref.trim();
    void executer(async () => setResultat(await appelerAction("retourSansTicket", args)));
  }

  if (resultat)
    return (
      <div class="carte" role="status">
        <h2>Retour sans ticket n° {resultat.refund.sequenceNumber} scellé</h2>
        <p>
          Avoir {resultat.avoir.code} de {euros(resultat.avoir.montantCents)}
        </p>
        <BoutonsImpression boutons={boutonsRemboursement(resultat)} auto={0} />
        <button type="button" class="bouton" onClick={() => (setResultat(null), setLignes([]))}>
          Nouveau retour
        </button>
      </div>
    );

  return (
    <div class="carte" style={{ display: "grid", gap: "10px" }}>
      <h2>Retour sans ticket (rendu en avoir)</h2>
      <form onSubmit={ajouter} style={{ display: "flex", gap: "8px" }}>
        <input
          type="search"
          aria-label="Code-barres, référence ou nom de l’article"
          placeholder="Scannez ou tapez l’article"
          value={recherche}
          onInput={(e) => setRecherche((e.target as HTMLInputElement).value)}
        />
        <button type="submit" class="bouton">
          Ajouter
        </button>
      </form>
      <table class="tableau">
        <tbody>
          {lignes.map((l, i) => (
            <tr key={i}>
              <td>{l.label}</td>
              <td>
                <input
                  type="text"
                  inputMode="numeric"
                  aria-label={`Quantité de ${l.label}`}
                  value={l.quantite}
                  onInput={(e) => setLignes(lignes.map((x, j) => (j === i ? { ...x, quantite: (e.target as HTMLInputElement).value } : x)))}
                />
              </td>
              <td>
                <input
                  type="text"
                  inputMode="decimal"
                  aria-label={`Prix rendu de ${l.label}`}
                  value={l.prix}
                  onInput={(e) => setLignes(lignes.map((x, j) => (j === i ? { ...x, prix: (e.target as HTMLInputElement).value } : x)))}
                />
              </td>
              <td>
                <button type="button" class="bouton" onClick={() => setLignes(lignes.filter((_, j) => j !== i))}>
                  Retirer
                </button>
              </td>
            </tr>
          ))}
        </tbody>
      </table>
      <ChampsMotif motifs={p.motifs} motif={motif} surMotif={setMotif} commentaire={commentaire} surCommentaire={setCommentaire} />
      <label class="champ">
        Réf. ancien ticket (facultatif)
        <input type="text" maxLength={60} value={ref} onInput={(e) => setRef((e.target as HTMLInputElement).value)} />
      </label>
      <Erreur texte={erreur} />
      <div class="pied">
        <button type="button" class="bouton principal" disabled={occupe || lignes.length === 0} onClick={valider}>
          Rendre en avoir
        </button>
      </div>
    </div>
  );
}
