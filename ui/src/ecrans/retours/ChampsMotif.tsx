// The reason of a return and the cashier's free comment, as both return
// screens ask for them.
export interface MotifRetour {
  code: string;
  libelle: string;
}

export function ChampsMotif(p: {
  motifs: MotifRetour[];
  motif: string;
  surMotif: (code: string) => void;
  commentaire: string;
  surCommentaire: (texte: string) => void;
}) {
  return (
    <>
      <label class="champ">
        Motif
        <select value={p.motif} onChange={(e) => p.surMotif((e.target as HTMLSelectElement).value)}>
          <option value="">—</option>
          {p.motifs.map((m) => (
            <option key={m.code} value={m.code}>
              {m.libelle}
            </option>
          ))}
        </select>
      </label>
      <label class="champ">
        Commentaire (facultatif)
        <input type="text" value={p.commentaire} onInput={(e) => p.surCommentaire((e.target as HTMLInputElement).value)} />
      </label>
    </>
  );
}
