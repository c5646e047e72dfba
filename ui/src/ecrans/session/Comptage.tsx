// Counting dialog of the drawer, for a control count or for closing: the
// denomination grid (prefilled by the till) or one total; the till says
// whether it counts as counted and how much, the screen only shows it.
import { useEffect, useRef, useState } from "preact/hooks";
import { appelerAction } from "../../api";
import { Erreur, message, useEnvoi } from "../envoi";
import { euros, lireMontantCents } from "../vente/saisie";
import { jourFrancais, MONTANT_ILLISIBLE } from "./format";
import { ChampMontant } from "./ChampMontant";
import { FiguresZ, ImprimerZ } from "./Clotures";
import "../poste/poste.css";

interface Coupure {
  cents: number;
  libelle: string;
  type?: string;
  nature?: string;
}

interface Evaluation {
  compte: boolean;
  countedCents: number;
  message?: string;
  theoreticalCashCents?: number;
  ecartCents?: number;
}

// Counts typed in the grid, as the till reads them.
function detailDe(quantites: Record<string, string>): Record<string, number> {
  const d: Record<string, number> = {};
  for (const [cents, texte] of Object.entries(quantites)) if (texte !== "") d[cents] = Number(texte);
  return d;
}

export function DialogueComptage(p: { but: "cloture" | "controle"; surFermer: () => void; surFini?: () => void }) {
  const [coupures, setCoupures] = useState<Coupure[] | null>(null);
  const [prefillee, setPrefillee] = useState(false);
  const [origine, setOrigine] = useState<string | null>(null);
  const [facon, setFacon] = useState<"grille" | "total">("grille");
  const [quantites, setQuantites] = useState<Record<string, string>>({});
  const [touchee, setTouchee] = useState(false);
  const [total, setTotal] = useState("");
  const [evaluation, setEvaluation] = useState<Evaluation | null>(null);
  const [attendu, setAttendu] = useState<number | null>(null);
  const [fond, setFond] = useState<string | null>(null); // null: the whole counted amount
  const [motif, setMotif] = useState("");
  const { erreur, setErreur, occupe, executer } = useEnvoi(() => {
    p.surFini?.();
    p.surFermer();
  });
  const tour = useRef(0);
  const [zScelle, setZScelle] = useState<any>(null);
  const [zEnCours, setZEnCours] = useState(false);
  const [detailZ, setDetailZ] = useState<any>(null);

  useEffect(() => {
    appelerAction("grilleComptage").then(
      (r: any) => {
        const prefill = r?.prefill ?? r ?? {};
        const detail = prefill.detail && typeof prefill.detail === "object" ? prefill.detail : null;
        const q: Record<string, string> = {};
        if (detail) for (const [k, v] of Object.entries(detail)) q[String(k)] = String(v);
        setCoupures(r?.coupures ?? []);
        setQuantites(q);
        setPrefillee(!!detail && Object.keys(detail).length > 0);
        setOrigine(typeof prefill.origine === "string" ? prefill.origine : null);
      },
      (e) => setErreur(message(e)),
    );
    if (p.but === "cloture")
      appelerAction("previewTheoreticalCash").then(
        (r: any) => setAttendu(typeof r === "number" ? r : typeof r?.theoreticalCashCents === "number" ? r.theoreticalCashCents : null),
        () => setAttendu(null),
      );
  }, []);

  const arguments_ = () =>
    facon === "grille"
      ? { detail: detailDe(quantites), totalSaisi: null, grillePrefillee: prefillee, touchee }
      : { detail: null, totalSaisi: total.trim() === "" ? null : total, grillePrefillee: prefillee, touchee };

  useEffect(() => {
    if (!coupures) return;
    const n = ++tour.current;
    const minuterie = setTimeout(() => {
      appelerAction<Evaluation>("evaluerComptage", arguments_()).then(
        (r) => n === tour.current && setEvaluation(r),
        (e) => n === tour.current && setErreur(message(e)),
      );
    }, 120);
    return () => clearTimeout(minuterie);
  }, [coupures, facon, quantites, touchee, total]);

  const compte = evaluation?.countedCents ?? 0;
  const attenduCents = evaluation?.theoreticalCashCents ?? attendu;
  const ecart = evaluation?.ecartCents ?? (attenduCents === null ? null : compte - attenduCents);
  const fondCents = fond === null ? compte : lireMontantCents(fond);

  // The till reads exactly what is on screen now: the shown evaluation may lag behind the last key.
  async function evaluerMaintenant() {
    tour.current++;
    const e = await appelerAction<Evaluation>("evaluerComptage", arguments_());
    setEvaluation(e);
    return e;
  }

  function fermer() {
    if (fondCents === null) return setErreur(MONTANT_ILLISIBLE);
    executer(async () => {
      if (p.but === "controle") {
        await appelerAction("enregistrerComptageControle", { detail: detailDe(quantites) });
      } else {
        const e = await evaluerMaintenant();
        const compteFinal = e?.compte === true ? e.countedCents : 0;
        await appelerAction("closeSession", {
          countedCents: compteFinal,
          comptageSaisi: e?.compte === true,
          cashCountDetail: facon === "grille" ? detailDe(quantites) : null,
          fondProchaineOuvertureCents: fond === null ? compteFinal : fondCents,
          ecartMotif: e?.ecartCents ? motif : "",
        });
      }
    });
  }

  // The other path of the end of the day: the day's Z first, then the same count closes the drawer.
  async function scellerZ() {
    if (fondCents === null) return setErreur(MONTANT_ILLISIBLE);
    setZEnCours(true);
    setErreur(null);
    try {
      const e = await evaluerMaintenant();
      const z: any = await appelerAction("scellerZFinDeJournee", { comptageSaisi: e?.compte === true });
      setZScelle(z);
      // The sealed Z's figures; the till still closes the drawer if they cannot be read.
      appelerAction("detailCloture", { closureSeq: z.closureSeq }).then(setDetailZ, () => undefined);
    } catch (x) {
      setErreur(message(x));
    } finally {
      setZEnCours(false);
    }
  }

  const titre = p.but === "cloture" ? "Fermer la caisse" : "Comptage de contrôle";
  const ligne = (c: Coupure) => {
    const cle = String(c.cents);
    return (
      <label key={cle}>
        <span>{c.libelle}</span>
        <input
          type="text"
          inputMode="numeric"
          aria-label={`Nombre de ${c.libelle}`}
          value={quantites[cle] ?? ""}
          onInput={(e) => {
            const el = e.target as HTMLInputElement;
            const v = el.value.replace(/\D/g, "");
            el.value = v;
            setTouchee(true);
            setQuantites((q) => ({ ...q, [cle]: v }));
          }}
        />
      </label>
    );
  };
  const billets = (coupures ?? []).filter((c) => (c.type ?? c.nature) === "billet");
  const pieces = (coupures ?? []).filter((c) => (c.type ?? c.nature) !== "billet");

  return (
    <div class="modale-fond" data-dialogue-ouvert>
      <div class="modale" role="dialog" aria-label={titre} style={{ width: "min(760px, 96vw)" }}>
        <h2>{titre}</h2>
        {p.but === "cloture" && !zScelle && (
          <div class="choix-segment" role="group" aria-label="Façon de compter">
            <button class="bouton" aria-pressed={facon === "grille"} onClick={() => setFacon("grille")}>
              Grille des coupures
            </button>
            <button class="bouton" aria-pressed={facon === "total"} onClick={() => setFacon("total")}>
              Montant total
            </button>
          </div>
        )}
        {zScelle ? null : !coupures ? (
          <p class="discret">Préparation de la grille…</p>
        ) : facon === "grille" ? (
          <>
            {prefillee && !touchee && origine === "controle" && (
              <p class="avertissement" style={{ margin: 0 }}>
                Les quantités affichées viennent du dernier comptage de contrôle.
              </p>
            )}
            <div class="grille-comptage">
              <div style={{ display: "grid", gap: "6px", alignContent: "start" }}>{billets.map(ligne)}</div>
              <div style={{ display: "grid", gap: "6px", alignContent: "start" }}>{pieces.map(ligne)}</div>
            </div>
          </>
        ) : (
          <ChampMontant
            libelle="Total compté dans le tiroir (€)"
            indication="par exemple 150 ou 152,50 — « 0 » si le tiroir est vide"
            valeur={total}
            surSaisie={setTotal}
          />
        )}
        {evaluation?.message && (
          <p role="status" style={{ color: "var(--danger)" }}>
            {evaluation.message}
          </p>
        )}
        <table class="liste-simple" aria-label="Récapitulatif du comptage">
          <tbody>
            <tr>
              <th>Compté</th>
              <td class="montant" data-montant="compte">
                {evaluation?.compte ? euros(compte) : "—"}
              </td>
            </tr>
            {p.but === "cloture" && (
              <>
                <tr>
                  <th>Attendu</th>
                  <td class="montant">{attenduCents === null ? "—" : euros(attenduCents)}</td>
                </tr>
                <tr>
                  <th>Écart</th>
                  <td class="montant" data-montant="ecart">
                    {evaluation?.compte && ecart !== null ? euros(ecart) : "—"}
                  </td>
                </tr>
                <tr>
                  <th>
                    <label for="fond-prochaine">Laissé pour la prochaine ouverture</label>
                  </th>
                  <td class="montant">
                    <input
                      id="fond-prochaine"
                      type="text"
                      inputMode="decimal"
                      style={{ width: "160px", textAlign: "right" }}
                      value={fond ?? (evaluation?.compte ? euros(compte).replace(/\s?€$/, "") : "")}
                      onInput={(e) => setFond((e.target as HTMLInputElement).value)}
                    />
                  </td>
                </tr>
                <tr>
                  <th>À sortir du tiroir</th>
                  <td class="montant">{evaluation?.compte && fondCents !== null ? euros(compte - fondCents) : "—"}</td>
                </tr>
              </>
            )}
          </tbody>
        </table>
        {p.but === "cloture" && evaluation?.compte && !!ecart && (
          <label class="champ">
            Raison de l’écart
            <textarea rows={2} value={motif} onInput={(e) => setMotif((e.target as HTMLTextAreaElement).value)} />
          </label>
        )}
        {zScelle && (
          <p role="status" class="carte" style={{ margin: 0 }}>
            Clôture Z n° {zScelle.closureSeq} scellée pour la journée du {jourFrancais(zScelle.period)} :{" "}
            {zScelle.ticketCount} vente(s), {euros(Number(zScelle.salesTtcCents ?? 0))}. Fermez maintenant la caisse avec ce
            comptage.
          </p>
        )}
        {zScelle && typeof zScelle.closureSeq === "number" && (
          <>
            {detailZ?.figures && <FiguresZ detail={detailZ} />}
            <ImprimerZ
              closureSeq={zScelle.closureSeq}
              comptage={
                evaluation?.compte && fondCents !== null
                  ? { countedCents: compte, fondProchaineOuvertureCents: fond === null ? compte : fondCents }
                  : undefined
              }
            />
          </>
        )}
        <Erreur texte={erreur} />
        <div class="pied">
          <button class="bouton" disabled={occupe || zEnCours} onClick={p.surFermer}>
            Annuler
          </button>
          {p.but === "cloture" && !zScelle && (
            <button class="bouton" disabled={occupe || zEnCours || !coupures} onClick={scellerZ}>
              Sceller le Z puis fermer
            </button>
          )}
          <button class="bouton principal" disabled={occupe || zEnCours || !coupures} onClick={fermer}>
            {p.but === "cloture" ? "Fermer la caisse" : "Enregistrer le comptage"}
          </button>
        </div>
      </div>
    </div>
  );
}
